#include "core/key_value_store.h"

#include <QSettings>
#include <QStandardPaths>

namespace {
KeyValueStore* g_installed = nullptr;

// QSettings treats "/" as a group separator and "\" specially; dotted keys are safe,
// but encode anything else so a key can never address another group.
QString storageKey(const QString& key)
{
    QString out = key;
    out.replace(QLatin1Char('/'), QLatin1String("%2F"));
    out.replace(QLatin1Char('\\'), QLatin1String("%5C"));
    return out;
}
} // namespace

KeyValueStore& KeyValueStore::instance()
{
    if (g_installed)
        return *g_installed;
    static QSettingsKeyValueStore store(QSettingsKeyValueStore::defaultPath());
    return store;
}

void KeyValueStore::setInstance(KeyValueStore* store) { g_installed = store; }

QSettingsKeyValueStore::QSettingsKeyValueStore(const QString& filePath)
    : _settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

QSettingsKeyValueStore::~QSettingsKeyValueStore() = default;

QString QSettingsKeyValueStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/preferences.ini");
}

std::optional<QString> QSettingsKeyValueStore::getString(const QString& key) const
{
    const QVariant v = _settings->value(storageKey(key));
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

std::optional<bool> QSettingsKeyValueStore::getBool(const QString& key) const
{
    const QVariant v = _settings->value(storageKey(key));
    if (!v.isValid())
        return std::nullopt;
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

bool QSettingsKeyValueStore::contains(const QString& key) const { return _settings->contains(storageKey(key)); }

void QSettingsKeyValueStore::setString(const QString& key, const QString& value)
{
    _settings->setValue(storageKey(key), value);
    syncOrThrow("write");
}

void QSettingsKeyValueStore::setBool(const QString& key, bool value)
{
    _settings->setValue(storageKey(key), value ? QStringLiteral("true") : QStringLiteral("false"));
    syncOrThrow("write");
}

void QSettingsKeyValueStore::remove(const QString& key)
{
    _settings->remove(storageKey(key));
    syncOrThrow("remove");
}

void QSettingsKeyValueStore::syncOrThrow(const char* what)
{
    _settings->sync();
    if (_settings->status() != QSettings::NoError)
        throw PreferenceStoreError(std::string("preference store could not ") + what + " its file");
}
