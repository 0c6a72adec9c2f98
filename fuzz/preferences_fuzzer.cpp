// The user's preference file as the program reads it back at start (any INI text), with the
// two privacy consents it holds. Beyond "no crash": the file is read, refused with a
// PreferenceStoreError, or set aside unchanged when it cannot be parsed; the upload consent counts only as the decision it was stored as
// ({"version": 1, "enabled": true|false}) and device use is allowed only with it; the
// diagnostics consent only as "true"; the telemetry service starts with the consent read;
// and a decision saved reads back at the next start, while every other setting of the
// file keeps its value.
#include <cstddef>
#include <cstdint>
#include <map>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <fuzzer/FuzzedDataProvider.h>

#include "core/json.h"
#include "core/key_value_store.h"
#include "core/set_aside_files.h"
#include "fakes/fake_consent_switches.h"
#include "fuzz_support.h"
#include "privacy/privacy_preferences.h"
#include "support/sync_await.h"

namespace {
const QString kCloudKey = QString::fromLatin1(PrivacyPreferences::kCloudUploadConsentKey);
const QString kDiagnosticsKey = QString::fromLatin1(PrivacyPreferences::kDiagnosticsConsentKey);

std::optional<bool> storedDecision(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const Json value = parseJsonOrDiscard(*text);
    if (!value.is_object() || !value.contains("version") || !value["version"].is_number()
        || value["version"].get<double>() != 1.0 || !value.contains("enabled") || !value["enabled"].is_boolean())
        return std::nullopt;
    return value["enabled"].get<bool>();
}

// QSettings reads a list back as a QVariantList where it read the same strings as a
// QStringList before, when one of them had to be written in its escaped form (a NUL in it):
// the same value to every reader.
bool sameSetting(const QVariant& before, const QVariant& after)
{
    const auto isList = [](const QVariant& v) {
        return v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList;
    };
    if (isList(before) && isList(after))
        return before.toList() == after.toList();
    return before == after;
}

// Every setting of the file that a reader can look up, as QSettings reads it (a key listed
// as "/a" in [General] is not found until the file is written again; a line "=value" gives
// a key with no name, which QSettings never writes back and no reader asks for); none when
// the file cannot be read.
std::optional<std::map<QString, QVariant>> settingsOf(const QString& path)
{
    QSettings settings(path, QSettings::IniFormat);
    std::map<QString, QVariant> values;
    for (const QString& key : settings.allKeys())
        if (!key.isEmpty() && settings.contains(key))
            values[key] = settings.value(key);
    if (settings.status() != QSettings::NoError)
        return std::nullopt;
    return values;
}

struct Started {
    EventLog log;
    FakeTelemetrySwitch telemetry{log};
    FakeDiagnosticsSwitch diagnostics{log};
    PrivacyPreferences preferences;

    explicit Started(KeyValueStore& store)
    {
        KeyValueStore::setInstance(&store);
        preferences.setTelemetrySwitch(&telemetry);
        preferences.setDiagnosticsSwitch(&diagnostics);
    }
    ~Started() { KeyValueStore::setInstance(nullptr); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    static QTemporaryDir* const folder = QDir(QStringLiteral("/dev/shm")).exists()
        ? new QTemporaryDir(QStringLiteral("/dev/shm/preferences-XXXXXX"))
        : new QTemporaryDir();
    // A new file each run: QSettings keeps what it read of a path by its time and size.
    static int runs = 0;
    const QString path = folder->filePath(QStringLiteral("preferences-%1.ini").arg(++runs));
    FuzzedDataProvider input(data, size);
    const bool decision = input.ConsumeBool();
    const std::string text = input.ConsumeRemainingBytesAsString();
    {
        QFile file(path);
        fuzz::require(file.open(QIODevice::WriteOnly) && file.write(text.data(), qint64(text.size())) == qint64(text.size()),
                      "the file is written");
    }
    QSettingsKeyValueStore store(path);
    const auto cleanUp = qScopeGuard([&path] { QFile::remove(path); });

    std::optional<QString> cloudText;
    std::optional<bool> diagnosticsValue;
    try {
        cloudText = store.getString(kCloudKey);
        diagnosticsValue = store.getBool(kDiagnosticsKey);
    } catch (const PreferenceStoreError&) {
        return 0;
    }
    // A file that cannot be parsed is set aside as it was, and a new one read in its place.
    for (const SetAsideFile& file : SetAsideFiles::instance().takeUntold()) {
        QFile kept(file.setAsidePath);
        fuzz::require(file.originalPath == path && kept.open(QIODevice::ReadOnly)
                          && kept.readAll() == QByteArray::fromStdString(text),
                      "the file set aside is kept as it was");
        kept.remove();
        fuzz::require(!cloudText && !diagnosticsValue, "nothing is read from a file set aside");
    }
    const std::optional<bool> upload = storedDecision(cloudText);
    {
        Started first(store);
        syncAwait(first.preferences.initialize());
        const PrivacyPreferences& p = first.preferences;
        fuzz::require(p.initialized(), "the preferences are loaded");
        fuzz::require(p.hasCloudUploadDecision() == upload.has_value() && p.cloudUploadEnabled() == upload.value_or(false),
                      "the upload consent is the decision stored");
        fuzz::require(p.deviceUseAllowed() == upload.value_or(false), "device use only with the upload consent");
        fuzz::require(p.diagnosticsEnabled() == diagnosticsValue.value_or(false), "diagnostics only when stored as true");
        fuzz::require(!first.log.empty()
                          && first.log.front() == std::string("telemetry.initialize ") + (upload.value_or(false) ? "on" : "off"),
                      "telemetry starts with the consent read");
        const std::optional<std::map<QString, QVariant>> before = settingsOf(path);
        if (!before)
            return 0;
        syncAwait(first.preferences.setCloudUploadEnabled(decision));
        const std::optional<std::map<QString, QVariant>> after = settingsOf(path);
        fuzz::require(after.has_value(), "the file stays readable");
        for (const auto& [key, value] : *before) {
            if (key == kCloudKey)
                continue;
            const auto it = after->find(key);
            fuzz::require(it != after->end() && sameSetting(value, it->second), "every other setting keeps its value");
        }
    }
    Started next(store);
    syncAwait(next.preferences.initialize());
    fuzz::require(next.preferences.hasCloudUploadDecision() && next.preferences.cloudUploadEnabled() == decision,
                  "a decision saved reads back at the next start");
    return 0;
}
