// Two stored documents read at start: the deployment settings file and the offline copy
// of the user's access grant in the preference store. Beyond "no crash": every setting
// reads as a text or a number without throwing, the access cache's restore never throws
// whatever the store holds, and a grant that parses writes back to the same grant.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "appwrite/cached_access.h"
#include "appwrite/preferences_access_cache.h"
#include "appwrite/user_permissions.h"
#include "core/deployment_settings.h"
#include "core/json.h"
#include "fakes/memory_key_value_store.h"
#include "fuzz_support.h"
#include "support/virtual_clock.h"

namespace {
const char* const kSettingKeys[] = {
    DeploymentSettings::kTelemetryGatewayUrl, DeploymentSettings::kAccessProxyClientId,
    DeploymentSettings::kAccessProxyClientSecret, DeploymentSettings::kFirmwareReleaseUrl,
    DeploymentSettings::kCloudConfigUrl, DeploymentSettings::kBackendEndpoint, DeploymentSettings::kBackendProjectId,
    DeploymentSettings::kBackendDatabaseId, DeploymentSettings::kCrashReportDsn, DeploymentSettings::kPrivacyPolicyUrl,
    DeploymentSettings::kPrivacyContactEmail, DeploymentSettings::kDownloadPageUrl, DeploymentSettings::kGuardWordA,
    DeploymentSettings::kGuardWordB, DeploymentSettings::kFirmwarePackageKey, DeploymentSettings::kVendorCanLibraryPath,
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The settings file is read as its loader does: a JSON object or nothing, less the
    // values that nest too deep.
    std::vector<std::string> tooDeep;
    if (std::optional<Json> values = DeploymentSettings::readValues(std::string_view(text), tooDeep)) {
        for (const std::string& key : tooDeep)
            fuzz::require(!values->contains(key), "a setting that nests too deep is ignored");
        const DeploymentSettings settings(std::move(*values));
        for (const char* key : kSettingKeys) {
            (void)settings.text(key);
            (void)settings.integer(key);
        }
    }
    const Json parsed = parseJsonOrDiscard(std::string_view(text));

    // The grant on its own, and inside the stored cache document.
    for (const Json* candidate : {&parsed, parsed.is_object() && parsed.contains("snapshot") ? &parsed["snapshot"] : nullptr}) {
        if (!candidate || candidate->is_discarded())
            continue;
        if (const auto grant = CachedAccess::parse(*candidate)) {
            const auto again = CachedAccess::parse(grant->toJson());
            fuzz::require(again.has_value(), "a grant's own form parses");
            fuzz::require(again->toJson() == grant->toJson(), "a grant round-trips");
        }
    }

    MemoryKeyValueStore store;
    store.values[QString::fromLatin1(PreferencesAccessCache::kKey)] =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    KeyValueStore::setInstance(&store);
    {
        ScopedVirtualClock time;
        UserPermissions permissions;
        try {
            time.clock.run(permissions.restoreCache());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "restoreCache threw: %s\n", e.what());
            fuzz::require(false, "restoring the access cache never throws");
        }
        fuzz::require(!permissions.blePrefixes().isEmpty(), "there are always Bluetooth name prefixes");
        permissions.dispose();
    }
    KeyValueStore::setInstance(nullptr);
    return 0;
}
