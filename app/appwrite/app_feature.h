#pragma once
// The guarded features, in their fixed order. Each has the id that grants, templates and
// policies store, and the key of the page or tab it belongs to.
#include <array>
#include <optional>

#include <QString>

enum class AppFeature {
    batteryInfoWrite,
    configRead,
    configWrite,
    configImport,
    configExport,
    configCloudUpload,
    configCloudBrowse,
    configCloudDownload,
    configCloudDelete,
    currentOffset,
    currentCalibration,
    timeCalibration,
    serialCalibration,
    reset,
    factoryReset,
    firmwareUpgrade,
    logsRead,
    logsClear,
    chartsRead,
    scriptRead,
    accessManage,
};

inline constexpr std::size_t kAppFeatureCount = 21;

// Every feature in order.
const std::array<AppFeature, kAppFeatureCount>& allAppFeatures();
// The enumeration name ("batteryInfoWrite"), also the text form.
QString appFeatureName(AppFeature feature);
// The stored id ("battery_info.write").
QString featureId(AppFeature feature);
// The page key ("batteryWrite"); "accessManagement" groups the management feature alone.
QString pageKey(AppFeature feature);
// The four features whose id begins with "config.cloud.".
bool isCloudConfig(AppFeature feature);
// The feature with exactly this id (no trimming), or none.
std::optional<AppFeature> appFeatureFromId(const QString& id);
