#include "core/deployment_settings.h"

#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include "core/chosen_file.h"
#include "core/json_tree_builder.h"

Q_LOGGING_CATEGORY(lcSettings, "quorvane.settings")

namespace {
const DeploymentSettings* g_installedSettings = nullptr;
}

Json DeploymentSettings::defaults()
{
    // Placeholders only: a real deployment ships its own file.
    return Json{
        {kTelemetryGatewayUrl, "https://telemetry.invalid"},
        {kAccessProxyClientId, ""},
        {kAccessProxyClientSecret, ""},
        {kFirmwareReleaseUrl, "https://firmware.invalid"},
        {kCloudConfigUrl, "https://configs.invalid"},
        {kBackendEndpoint, "https://backend.invalid/v1"},
        {kBackendProjectId, ""},
        {kBackendDatabaseId, ""},
        {kBackendVersionCollectionId, "app_versions"},
        {kCrashReportDsn, ""},
        {kPrivacyPolicyUrl, "https://privacy.invalid"},
        {kPrivacyContactEmail, "privacy@example.invalid"},
        {kDownloadPageUrl, "https://download.invalid"},
        {kGuardWordA, 0},
        {kGuardWordB, 0},
        {kFirmwarePackageKey, ""},
        {kVendorCanLibraryPath, ""},
    };
}

DeploymentSettings::DeploymentSettings(Json values) : _values(defaults())
{
    if (!values.is_object())
        return;
    // The file's values in place of the defaults, then the file's other keys. Each key of
    // the file is looked up among the few defaults only: merging it key by key went through
    // every key each time, quadratic in the file's size. The defaults stay first, where
    // lookups find them soonest. (The ordered object is a vector of pairs underneath.)
    auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(_values.get_ref<Json::object_t&>());
    const std::size_t known = members.size();
    for (auto& [key, value] : values.get_ref<Json::object_t&>()) {
        std::size_t slot = 0;
        while (slot < known && members[slot].first != key)
            ++slot;
        if (slot < known)
            members[slot].second = std::move(value);
        else
            members.emplace_back(key, std::move(value));
    }
}

std::optional<Json> DeploymentSettings::readValues(std::string_view text, std::vector<std::string>& tooDeep)
{
    JsonTreeBuilder reader;
    const JsonTreeBuilder::Outcome outcome = reader.parse(text);
    // A value nested past the reader's depth is no setting of ours; the others still count.
    const bool usable = outcome == JsonTreeBuilder::Outcome::parsed
        || (outcome == JsonTreeBuilder::Outcome::tooDeep && !reader.tooDeepMembers().empty());
    if (!usable || !reader.tree().is_object())
        return std::nullopt;
    tooDeep = reader.tooDeepMembers();
    return std::move(reader.tree());
}

DeploymentSettings DeploymentSettings::loadDefault()
{
    QStringList candidates;
    const QByteArray env = qgetenv("QUORVANE_DEPLOYMENT_SETTINGS");
    if (!env.isEmpty())
        candidates << QString::fromLocal8Bit(env);
    candidates << QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/deployment.json");
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/deployment.json");

    std::optional<UnreadFile> unread;
    const auto notRead = [&](const QString& path, UnreadFile::Why why, const QString& reason = {}) {
        if (!unread)
            unread = UnreadFile{QFileInfo(path).absoluteFilePath(), why, reason};
    };
    for (const QString& path : candidates) {
        QFile file(path);
        if (!file.exists()) {
            // Named on purpose, so its absence is worth a line; the other places are optional.
            if (!env.isEmpty() && path == candidates.front())
                qCWarning(lcSettings).noquote() << "deployment settings file named by QUORVANE_DEPLOYMENT_SETTINGS"
                                                   " does not exist:" << path;
            continue;
        }
        QByteArray bytes;
        try {
            bytes = ChosenFile::read(path, kMaxFileBytes);
        } catch (const ChosenFileError& e) {
            qCWarning(lcSettings).noquote() << "deployment settings file cannot be read:" << path << ":" << e.what();
            notRead(path, e.kind == ChosenFileError::Kind::tooLarge ? UnreadFile::Why::tooLarge : UnreadFile::Why::unreadable,
                    QString::fromUtf8(e.what()));
            continue;
        }
        std::vector<std::string> tooDeep;
        std::optional<Json> values = readValues(std::string_view(bytes.constData(), std::size_t(bytes.size())), tooDeep);
        if (!values) {
            // Say where the bad file is, never what it holds.
            qCWarning(lcSettings) << "deployment settings file is not a JSON object, ignored:" << path;
            notRead(path, UnreadFile::Why::notJsonObject);
            continue;
        }
        for (const std::string& key : tooDeep)
            qCWarning(lcSettings).noquote() << "deployment setting" << QString::fromStdString(key).left(100)
                                            << "nests too deeply, ignored:" << path;
        DeploymentSettings settings(std::move(*values));
        settings._sourcePath = QFileInfo(path).absoluteFilePath();
        settings._unreadFile = unread;
        return settings;
    }
    DeploymentSettings settings;
    settings._unreadFile = unread;
    return settings;
}

const DeploymentSettings& DeploymentSettings::instance()
{
    if (g_installedSettings)
        return *g_installedSettings;
    static const DeploymentSettings loaded = loadDefault();
    return loaded;
}

void DeploymentSettings::setInstance(const DeploymentSettings* settings) { g_installedSettings = settings; }

QString DeploymentSettings::text(const char* key) const
{
    auto it = _values.find(key);
    if (it == _values.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

std::optional<qint64> DeploymentSettings::integer(const char* key) const
{
    auto it = _values.find(key);
    if (it == _values.end())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_string()) {
        // Accept "0x1234" as well as decimal text.
        bool ok = false;
        const qint64 v = QString::fromStdString(it->get<std::string>()).toLongLong(&ok, 0);
        if (ok)
            return v;
    }
    return std::nullopt;
}
