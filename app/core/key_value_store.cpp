#include "core/key_value_store.h"

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/file_open_failure.h"
#include "core/file_save.h"
#include "core/file_type_check.h"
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

std::optional<std::map<QString, QVariant>> QSettingsKeyValueStore::readFile(QString& why) const
{
    // QSettings opens the file by name and would wait in open() on a named pipe: only a
    // regular file, or a link that ends at one, is handed to it.
    if (const std::optional<QString> refused = FileTypeCheck::refusal(_filePath)) {
        why = *refused;
        return std::nullopt;
    }
    const QFileInfo info(_filePath);
    std::map<QString, QVariant> values;
    if (!info.exists())
        return values;
    // Far beyond what this program stores: parsed, it would hold hundreds of megabytes for
    // the whole run. It goes aside like one that cannot be parsed.
    if (info.size() <= kMaxFileBytes) {
        QSettings settings(_filePath, QSettings::IniFormat);
        // Sections are parsed at their first use: all of them, to find a fault in any.
        const QStringList keys = settings.allKeys();
        if (settings.status() == QSettings::NoError) {
            for (const QString& key : keys)
                values.emplace(key, settings.value(key));
            _seen = std::pair(info.size(), info.lastModified().toMSecsSinceEpoch());
            return values;
        }
        if (settings.status() != QSettings::FormatError) {
            why = fileOpenFailure(_filePath).value_or(QStringLiteral("the file cannot be read"));
            return std::nullopt;
        }
    } else {
        qCWarning(lcPreferences).noquote() << "preference file larger than" << kMaxFileBytes << "bytes:" << _filePath;
    }
    // A file that cannot be parsed (cut short, zero-filled, overwritten) would refuse every
    // read and write for ever: it goes aside and a new one is started.
    try {
        SetAsideFiles::instance().setAside(_filePath, SetAsideFile::Reason::damaged);
    } catch (const std::runtime_error& error) {
        why = QStringLiteral("it cannot be parsed, nor set aside: ") + QString::fromUtf8(error.what());
        return std::nullopt;
    }
    _seen.reset();
    return std::map<QString, QVariant>();
}

void QSettingsKeyValueStore::load() const
{
    if (_loaded)
        return;
    _loaded = true;
    QString why;
    if (std::optional<std::map<QString, QVariant>> values = readFile(why))
        _values = std::move(*values);
    else
        keepSessionOnly(why, SetAsideFile::Reason::notOpened);
}

void QSettingsKeyValueStore::keepSessionOnly(const QString& cause, SetAsideFile::Reason reason) const
{
    qCWarning(lcPreferences).noquote() << "preference file cannot be used, preferences kept for this session only:"
                                       << _filePath << ":" << cause;
    _sessionOnly = true;
    SetAsideFiles::instance().leftInPlace(_filePath, reason, cause);
}

QSettingsKeyValueStore::Saved QSettingsKeyValueStore::save(QString& why)
{
    if (const std::optional<QString> refused = FileTypeCheck::refusal(_filePath)) {
        why = *refused;
        return Saved::failed;
    }
    // A file the user made read-only stays as it is, whoever runs the program.
    const QFileInfo info(_filePath);
    if (info.exists() && (!info.permissions().testFlag(QFileDevice::WriteOwner) || !info.isWritable())) {
        why = QStringLiteral("the file can only be read");
        return Saved::failed;
    }
    // Another instance writes under the same lock. QLockFile reads a lock it finds: only a
    // regular one.
    const QString lockPath = _filePath + QStringLiteral(".lock");
    if (const std::optional<QString> refused = FileTypeCheck::refusal(lockPath)) {
        why = QStringLiteral("its lock file %1: %2").arg(lockPath, *refused);
        return Saved::failed;
    }
    QDir().mkpath(info.absolutePath());
    QLockFile lock(lockPath);
    errno = 0;
    if (!lock.tryLock(0)) {
        const int error = errno;
        if (lock.error() == QLockFile::LockFailedError) {
            why = QStringLiteral("another program holds its lock file %1").arg(lockPath);
            return Saved::lockBusy;
        }
        // The system's reason where the lock's creation left one (a full disk).
        if (const QFileInfo folder(info.absolutePath()); !folder.isWritable() || error == EROFS || error == EACCES)
            why = QStringLiteral("its folder %1 cannot be written").arg(folder.absoluteFilePath());
        else
            why = QString::fromLocal8Bit(std::strerror(error != 0 ? error : EIO));
        return Saved::failed;
    }
    // What another instance wrote since this one read the file is kept, under this one's changes.
    const QFileInfo now(_filePath);
    const std::optional<std::pair<qint64, qint64>> stamp =
        now.exists() ? std::optional(std::pair(now.size(), now.lastModified().toMSecsSinceEpoch())) : std::nullopt;
    if (stamp != _seen) {
        QString unread;
        std::optional<std::map<QString, QVariant>> theirs = readFile(unread);
        if (!theirs) {
            why = unread;
            return Saved::failed;
        }
        for (const auto& [key, value] : _unsaved) {
            if (value)
                (*theirs)[key] = *value;
            else
                theirs->erase(key);
        }
        _values = std::move(*theirs);
    }
    // QSettings renders the text in a private folder; FileSave puts it in place whole, or
    // gives the system's reason (a full disk) and leaves the old file as it was.
    QTemporaryDir rendering;
    if (!rendering.isValid()) {
        why = QStringLiteral("the temporary folder cannot be written");
        return Saved::failed;
    }
    const QString renderedPath = rendering.filePath(QStringLiteral("preferences.ini"));
    {
        QSettings rendered(renderedPath, QSettings::IniFormat);
        for (const auto& [key, value] : _values)
            rendered.setValue(key, value);
        rendered.sync();
        if (rendered.status() != QSettings::NoError) {
            why = QStringLiteral("the temporary folder cannot be written");
            return Saved::failed;
        }
    }
    QFile renderedFile(renderedPath);
    if (!renderedFile.open(QIODevice::ReadOnly)) {
        why = renderedFile.errorString();
        return Saved::failed;
    }
    if (const std::optional<QString> failure = FileSave::replace(_filePath, renderedFile.readAll())) {
        why = *failure;
        return Saved::failed;
    }
    const QFileInfo written(_filePath);
    _seen = std::pair(written.size(), written.lastModified().toMSecsSinceEpoch());
    _unsaved.clear();
    return Saved::done;
}

void QSettingsKeyValueStore::saveOrWait()
{
    QString why;
    switch (save(why)) {
    case Saved::done:
        _retry.cancel();
        _lockWaitEndsMs = 0;
        return;
    case Saved::failed:
        _retry.cancel();
        _lockWaitEndsMs = 0;
        keepSessionOnly(why, SetAsideFile::Reason::notWritten);
        return;
    case Saved::lockBusy:
        break;
    }
    // Held by another: tried again for a while beside the event loop, never waited on.
    const qint64 now = Clock::instance().steadyMs();
    if (_lockWaitEndsMs == 0)
        _lockWaitEndsMs = now + kLockWait.count();
    if (now >= _lockWaitEndsMs) {
        _retry.cancel();
        keepSessionOnly(why, SetAsideFile::Reason::notWritten);
        return;
    }
    _retry = Clock::instance().schedule(Millis(100), [this] {
        if (!_sessionOnly && !_unsaved.empty())
            saveOrWait();
    });
}

std::optional<QString> QSettingsKeyValueStore::read(const QString& key) const
{
    load();
    const auto found = _values.find(storageKey(key));
    if (found == _values.end() || !found->second.isValid())
        return std::nullopt;
    return found->second.toString();
}

void QSettingsKeyValueStore::write(const QString& key, const std::optional<QString>& value)
{
    load();
    const QString stored = storageKey(key);
    if (value)
        _values[stored] = *value;
    else
        _values.erase(stored);
    if (_sessionOnly)
        return;
    _unsaved[stored] = value ? std::optional<QVariant>(*value) : std::nullopt;
    // A write that waits for the lock takes this change with it.
    if (!_retry.active())
        saveOrWait();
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

void QSettingsKeyValueStore::setString(const QString& key, const QString& value) { write(key, value); }

void QSettingsKeyValueStore::setBool(const QString& key, bool value)
{
    write(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

void QSettingsKeyValueStore::remove(const QString& key) { write(key, std::nullopt); }
