#pragma once
// Values that belong to a deployment rather than to the code: service endpoints,
// credentials, the BMS command guard words, the firmware package key constant and the
// vendor CAN library path. Read once from a JSON file; never logged or shown.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "core/json.h"

class DeploymentSettings {
public:
    // Keys of the settings file. Every key has a placeholder default.
    static constexpr const char* kTelemetryGatewayUrl = "telemetryGatewayUrl";
    static constexpr const char* kAccessProxyClientId = "accessProxyClientId";
    static constexpr const char* kAccessProxyClientSecret = "accessProxyClientSecret";
    static constexpr const char* kFirmwareReleaseUrl = "firmwareReleaseUrl";
    static constexpr const char* kCloudConfigUrl = "cloudConfigUrl";
    static constexpr const char* kBackendEndpoint = "backendEndpoint";
    static constexpr const char* kBackendProjectId = "backendProjectId";
    static constexpr const char* kBackendDatabaseId = "backendDatabaseId";
    static constexpr const char* kBackendVersionCollectionId = "backendVersionCollectionId";
    static constexpr const char* kCrashReportDsn = "crashReportDsn";
    static constexpr const char* kPrivacyPolicyUrl = "privacyPolicyUrl";
    static constexpr const char* kPrivacyContactEmail = "privacyContactEmail";
    static constexpr const char* kDownloadPageUrl = "downloadPageUrl";
    static constexpr const char* kGuardWordA = "guardWordA";
    static constexpr const char* kGuardWordB = "guardWordB";
    static constexpr const char* kFirmwarePackageKey = "firmwarePackageKey";
    static constexpr const char* kVendorCanLibraryPath = "vendorCanLibraryPath";

    // Settings from a JSON object; unknown keys are kept, missing keys take the defaults.
    explicit DeploymentSettings(Json values = Json::object());

    // Reads the file named by QUORVANE_DEPLOYMENT_SETTINGS, else deployment.json in the
    // user's config folder, else deployment.json beside the program. A missing file gives
    // the defaults (the one the variable names is reported by its path); a file that is
    // not a JSON object, too large or unreadable is logged by its path, ignored and kept
    // as unreadFile(); a setting whose value nests too deep is logged by its key and ignored.
    // A settings file above this is not read: it holds a few addresses and keys.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    static DeploymentSettings loadDefault();
    // The values of a settings file's text: a JSON object, without its members whose values
    // nest too deep (their keys in tooDeep); none for text that is no JSON object.
    static std::optional<Json> readValues(std::string_view text, std::vector<std::string>& tooDeep);

    // The process-wide settings (loaded on first use) and a way for tests to replace them.
    static const DeploymentSettings& instance();
    static void setInstance(const DeploymentSettings* settings);

    QString text(const char* key) const;
    std::optional<qint64> integer(const char* key) const;
    // The path of the file the settings came from, empty when only defaults apply.
    QString sourcePath() const { return _sourcePath; }

    // A settings file that was found but not read, and why (the first such file).
    struct UnreadFile {
        enum class Why { unreadable, tooLarge, notJsonObject };
        QString path;
        Why why = Why::notJsonObject;
        QString systemReason; // unreadable: what the system said
    };
    const std::optional<UnreadFile>& unreadFile() const { return _unreadFile; }

    static Json defaults();

private:
    Json _values;
    QString _sourcePath;
    std::optional<UnreadFile> _unreadFile;
};
