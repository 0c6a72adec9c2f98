/*
 * One constant table ties each guarded feature to its name, stored id and page key, and the
 * functions here read from it. Questions about a known feature index the table by the enumerator's
 * value; the way back from an id scans it row by row. Texts are kept as plain literals and turned
 * into a new QString on each call.
 */
#include "appwrite/app_feature.h"

namespace {
struct FeatureRow {
    AppFeature feature;
    const char* name;
    const char* id;
    const char* page;
};

// Same order as the enumeration.
constexpr FeatureRow kRows[kAppFeatureCount] = {
    {AppFeature::batteryInfoWrite, "batteryInfoWrite", "battery_info.write", "batteryWrite"},
    {AppFeature::configRead, "configRead", "config.read", "config"},
    {AppFeature::configWrite, "configWrite", "config.write", "config"},
    {AppFeature::configImport, "configImport", "config.import", "config"},
    {AppFeature::configExport, "configExport", "config.export", "config"},
    {AppFeature::configCloudUpload, "configCloudUpload", "config.cloud.upload", "config"},
    {AppFeature::configCloudBrowse, "configCloudBrowse", "config.cloud.browse", "config"},
    {AppFeature::configCloudDownload, "configCloudDownload", "config.cloud.download", "config"},
    {AppFeature::configCloudDelete, "configCloudDelete", "config.cloud.delete", "config"},
    {AppFeature::currentOffset, "currentOffset", "control.current_offset", "control"},
    {AppFeature::currentCalibration, "currentCalibration", "control.current_calibration", "control"},
    {AppFeature::timeCalibration, "timeCalibration", "control.time_calibration", "control"},
    {AppFeature::serialCalibration, "serialCalibration", "control.serial_calibration", "control"},
    {AppFeature::reset, "reset", "control.reset", "control"},
    {AppFeature::factoryReset, "factoryReset", "control.factory_reset", "control"},
    {AppFeature::firmwareUpgrade, "firmwareUpgrade", "firmware.upgrade", "control"},
    {AppFeature::logsRead, "logsRead", "logs.read", "logs"},
    {AppFeature::logsClear, "logsClear", "logs.clear", "logs"},
    {AppFeature::chartsRead, "chartsRead", "charts.read", "charts"},
    {AppFeature::scriptRead, "scriptRead", "script.read", "script"},
    {AppFeature::accessManage, "accessManage", "access.manage", "accessManagement"},
};

// Position is the key: configRead has the value 1 and so takes the second row. A row out of order
// would give a feature another one's id, and a missing row would leave a zero-filled one with null
// texts at the end. The index is not checked, so the value must be one of the enumerators.
const FeatureRow& row(AppFeature feature) { return kRows[static_cast<std::size_t>(feature)]; }
} // namespace

const std::array<AppFeature, kAppFeatureCount>& allAppFeatures()
{
    // Filled on the first call and then shared; C++ makes this initialisation thread-safe.
    static const std::array<AppFeature, kAppFeatureCount> features = [] {
        std::array<AppFeature, kAppFeatureCount> out{};
        for (std::size_t i = 0; i < kAppFeatureCount; ++i)
            out[i] = kRows[i].feature;
        return out;
    }();
    return features;
}

QString appFeatureName(AppFeature feature) { return QString::fromLatin1(row(feature).name); }

QString featureId(AppFeature feature) { return QString::fromLatin1(row(feature).id); }

QString pageKey(AppFeature feature) { return QString::fromLatin1(row(feature).page); }

// Follows the stored id, so a new row under this prefix counts without a change here.
bool isCloudConfig(AppFeature feature) { return featureId(feature).startsWith(QLatin1String("config.cloud.")); }

// Case matters as well, and an unknown or empty id gives none.
std::optional<AppFeature> appFeatureFromId(const QString& id)
{
    for (const auto& r : kRows) {
        if (id == QLatin1String(r.id))
            return r.feature;
    }
    return std::nullopt;
}
