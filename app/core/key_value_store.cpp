#include "core/key_value_store.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>

#include "core/file_open_failure.h"
#include "core/set_aside_files.h"

Q_LOGGING_CATEGORY(lcPreferences, "quorvane.preferences")

namespace {
KeyValueStore* g_installedStore = nullptr;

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
    if (g_installedStore)
        return *g_installedStore;
    static QSettingsKeyValueStore store(QSettingsKeyValueStore::defaultPath());
    return store;
}

void KeyValueStore::setInstance(KeyValueStore* store) { g_installedStore = store; }

QSettingsKeyValueStore::QSettingsKeyValueStore(const QString& filePath) : _filePath(filePath) {}

QSettingsKeyValueStore::~QSettingsKeyValueStore() = default;

QString QSettingsKeyValueStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/preferences.ini");
}

std::unique_ptr<QSettings> QSettingsKeyValueStore::openFile() const
{
    // A fresh QSettings each time: its status is sticky, and it tells a read failure apart.
    // A file that cannot be parsed (cut short, zero-filled, overwritten) would refuse every
    // read and write for ever: it goes aside and the store starts a new one. A file that
    // cannot be read at all stays where it is.
    auto settings = std::make_unique<QSettings>(_filePath, QSettings::IniFormat);
    // Sections are parsed at their first use: all of them, to find a fault in any.
    settings->allKeys();
    if (settings->status() != QSettings::FormatError)
        return settings;
    settings.reset();
    try {
        SetAsideFiles::instance().setAside(_filePath, SetAsideFile::Reason::damaged);
    } catch (const std::runtime_error& error) {
        throw PreferenceStoreError(std::string("preference store could not set its unreadable file aside: ") + error.what());
    }
    return std::make_unique<QSettings>(_filePath, QSettings::IniFormat);
}

void QSettingsKeyValueStore::keepSessionOnly() const
{
    const QString cause = fileOpenFailure(_filePath).value_or(QStringLiteral("the file cannot be read"));
    qCWarning(lcPreferences).noquote() << "preference file cannot be opened, preferences kept for this session only:"
                                       << _filePath << ":" << cause;
    _session.emplace();
    SetAsideFiles::instance().leftInPlace(_filePath, SetAsideFile::Reason::notOpened, cause);
}

std::optional<QString> QSettingsKeyValueStore::read(const QString& key) const
{
    if (!_session) {
        const std::unique_ptr<QSettings> settings = openFile();
        const QVariant v = settings->value(storageKey(key));
        if (settings->status() == QSettings::NoError)
            return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
        keepSessionOnly();
    }
    const auto found = _session->find(key);
    return found == _session->end() ? std::nullopt : std::optional<QString>(found->second);
}

void QSettingsKeyValueStore::write(const QString& key, const std::optional<QString>& value, const char* what)
{
    const auto keep = [&] {
        if (value)
            (*_session)[key] = *value;
        else
            _session->erase(key);
    };
    if (_session) {
        keep();
        return;
    }
    const QString stored = storageKey(key);
    const std::unique_ptr<QSettings> file = openFile();
    QSettings& settings = *file;
    const QVariant before = settings.value(stored);
    if (settings.status() != QSettings::NoError) {
        keepSessionOnly();
        keep();
        return;
    }
    if (value)
        settings.setValue(stored, *value);
    else
        settings.remove(stored);
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return;
    // QSettings keeps a failed change in memory (shared by every QSettings on this file)
    // and writes it at the next sync: put back what the file holds.
    if (before.isValid())
        settings.setValue(stored, before);
    else
        settings.remove(stored);
    throw PreferenceStoreError(std::string("preference store could not ") + what + " its file");
}

std::optional<QString> QSettingsKeyValueStore::getString(const QString& key) const { return read(key); }

std::optional<bool> QSettingsKeyValueStore::getBool(const QString& key) const
{
    const std::optional<QString> v = read(key);
    if (!v)
        return std::nullopt;
    const QString text = v->trimmed().toLower();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

bool QSettingsKeyValueStore::contains(const QString& key) const { return read(key).has_value(); }

void QSettingsKeyValueStore::setString(const QString& key, const QString& value) { write(key, value, "write"); }

void QSettingsKeyValueStore::setBool(const QString& key, bool value)
{
    write(key, value ? QStringLiteral("true") : QStringLiteral("false"), "write");
}

void QSettingsKeyValueStore::remove(const QString& key) { write(key, std::nullopt, "remove"); }
