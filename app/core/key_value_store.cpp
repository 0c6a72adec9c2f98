#include "core/key_value_store.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>

#include "core/background_work.h"
#include "core/file_open_failure.h"
#include "core/file_reason.h"
#include "core/file_save.h"
#include "core/file_type_check.h"
#include "core/live_lock.h"
#include "core/set_aside_files.h"
#include "generated/app_localizations.h"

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

using Stamp = std::pair<qint64, qint64>;
using Values = std::map<QString, QVariant>;
using Changes = std::map<QString, std::optional<QVariant>>;

struct QSettingsKeyValueStore::FileValues {
    enum class State { read, unreadable, unparsable } state = State::read;
    Values values;
    std::optional<Stamp> stamp;
    QString why;
};

struct QSettingsKeyValueStore::SaveInput {
    QString path;
    Values values;
    Changes unsaved;
    std::optional<Stamp> seen;
};

struct QSettingsKeyValueStore::SaveOutcome {
    enum class Saved { done, lockBusy, failed, damaged } saved = Saved::failed;
    QString why;
    // What another instance wrote meanwhile with this session's changes over it; none when
    // the file was as last seen.
    std::optional<Values> merged;
    std::optional<Stamp> stamp;
};

struct QSettingsKeyValueStore::Flight {
    Changes carried;
    std::promise<SaveOutcome> promise;
    std::shared_future<SaveOutcome> outcome = promise.get_future().share();
    // Cleared when the store waited for the outcome itself (at its end).
    std::atomic<bool> awaited{true};
};

namespace {
std::optional<Stamp> stampOf(const QFileInfo& info)
{
    if (!info.exists())
        return std::nullopt;
    return Stamp(info.size(), info.lastModified().toMSecsSinceEpoch());
}

QSettingsKeyValueStore::FileValues readValues(const QString& path)
{
    using State = QSettingsKeyValueStore::FileValues::State;
    QSettingsKeyValueStore::FileValues out;
    // QSettings opens the file by name and would wait in open() on a named pipe: only a
    // regular file, or a link that ends at one, is handed to it.
    if (const std::optional<QString> refused = FileTypeCheck::refusal(path)) {
        out.state = State::unreadable;
        out.why = *refused;
        return out;
    }
    const QFileInfo info(path);
    if (!info.exists())
        return out;
    // Far beyond what this program stores: parsed, it would hold hundreds of megabytes for
    // the whole run. It goes aside like one that cannot be parsed.
    if (info.size() > QSettingsKeyValueStore::kMaxFileBytes) {
        qCWarning(lcPreferences).noquote() << "preference file larger than" << QSettingsKeyValueStore::kMaxFileBytes
                                           << "bytes:" << path;
        out.state = State::unparsable;
        return out;
    }
    QSettings settings(path, QSettings::IniFormat);
    // Sections are parsed at their first use: all of them, to find a fault in any.
    const QStringList keys = settings.allKeys();
    if (settings.status() == QSettings::NoError) {
        for (const QString& key : keys)
            out.values.emplace(key, settings.value(key));
        out.stamp = stampOf(info);
        return out;
    }
    if (settings.status() == QSettings::FormatError) {
        out.state = State::unparsable;
        return out;
    }
    out.state = State::unreadable;
    out.why = fileOpenFailure(path).value_or(tr2("the file cannot be read", "无法读取该文件"));
    return out;
}

// What a save renders beside the file before it takes the file's place; a kill leaves it.
QString renderingOf(const QString& finalFile) { return finalFile + QStringLiteral(".saving"); }

// What a killed save left beside the file (its rendering and the rendering's lock); only
// under the file's lock, when no other instance is saving.
void sweepLeftovers(const QString& finalFile)
{
    const QString rendering = renderingOf(finalFile);
    for (const QString& left : {rendering, rendering + QStringLiteral(".lock")}) {
        const QFileInfo info(left);
        if ((info.isFile() && !info.isSymLink()) && QFile::remove(left))
            qCInfo(lcPreferences).noquote() << "removed what a stopped save left:" << left;
    }
}

// The system's reason for a failed rendering: QSettings keeps none of its own.
int renderingError(int error, const QString& folder)
{
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(folder).constData(), &disk) == 0 && disk.f_bavail == 0)
        return ENOSPC;
    return error != 0 ? error : EIO;
}

// One save, beside the UI loop: what the store had, with what another instance wrote since
// under it, rendered by QSettings beside the file and moved into its place.
QSettingsKeyValueStore::SaveOutcome saveValues(const QSettingsKeyValueStore::SaveInput& in)
{
    using Saved = QSettingsKeyValueStore::SaveOutcome::Saved;
    QSettingsKeyValueStore::SaveOutcome out;
    const auto failed = [&out](const QString& why) {
        out.saved = Saved::failed;
        out.why = why;
        return out;
    };
    if (const std::optional<QString> refused = FileTypeCheck::refusal(in.path))
        return failed(*refused);
    // A file the user made read-only stays as it is, whoever runs the program.
    const QFileInfo info(in.path);
    if (info.exists() && (!info.permissions().testFlag(QFileDevice::WriteOwner) || !info.isWritable()))
        return failed(tr2("the file can only be read", "该文件只能读取"));
    const QString lockPath = in.path + QStringLiteral(".lock");
    if (const std::optional<QString> refused = FileTypeCheck::refusal(lockPath))
        return failed(tr2("its lock file %1: %2", "其锁文件 %1：%2").arg(lockPath, *refused));
    QDir().mkpath(info.absolutePath());
    // Another instance saves under the same lock, held by a live owner only.
    bool busy = false;
    int lockError = 0;
    const std::unique_ptr<LiveLock> lock = LiveLock::takeNamed(lockPath, &busy, &lockError);
    if (!lock) {
        if (busy) {
            out.saved = Saved::lockBusy;
            out.why = tr2("another program holds its lock file %1", "另一个程序持有其锁文件 %1").arg(lockPath);
            return out;
        }
        if (const QFileInfo folder(info.absolutePath()); !folder.isWritable() || lockError == EROFS || lockError == EACCES)
            return failed(tr2("its folder %1 cannot be written", "其所在文件夹 %1 无法写入").arg(folder.absoluteFilePath()));
        return failed(FileReason::ofErrno(lockError != 0 ? lockError : EIO));
    }
    const QString finalFile = FileSave::finalFile(in.path);
    sweepLeftovers(finalFile);

    Values values = in.values;
    if (stampOf(QFileInfo(in.path)) != in.seen) {
        QSettingsKeyValueStore::FileValues theirs = readValues(in.path);
        if (theirs.state == QSettingsKeyValueStore::FileValues::State::unreadable)
            return failed(theirs.why);
        if (theirs.state == QSettingsKeyValueStore::FileValues::State::unparsable) {
            out.saved = Saved::damaged;
            return out;
        }
        for (const auto& [key, value] : in.unsaved) {
            if (value)
                theirs.values[key] = *value;
            else
                theirs.values.erase(key);
        }
        values = theirs.values;
        out.merged = std::move(theirs.values);
    }

    // QSettings renders the text (its own format, as users' files have it) beside the file,
    // through its QSaveFile; the rendering then takes the file's place whole, with its mode.
    const QString rendering = renderingOf(finalFile);
    const QString folder = QFileInfo(finalFile).absolutePath();
    errno = 0;
    {
        QSettings rendered(rendering, QSettings::IniFormat);
        rendered.clear();
        for (const auto& [key, value] : values)
            rendered.setValue(key, value);
        rendered.sync();
        if (rendered.status() != QSettings::NoError) {
            const int error = renderingError(errno, folder);
            QFile::remove(rendering);
            qCWarning(lcPreferences).noquote() << "preference file not rendered:" << std::strerror(error);
            return failed(FileReason::ofErrno(error));
        }
    }
    const QByteArray from = QFile::encodeName(rendering);
    struct stat before {};
    if (::stat(QFile::encodeName(finalFile).constData(), &before) == 0)
        (void)::chmod(from.constData(), before.st_mode & 07777);
    if (::rename(from.constData(), QFile::encodeName(finalFile).constData()) != 0) {
        const int error = errno;
        QFile::remove(rendering);
        return failed(FileReason::ofErrno(error));
    }
    // The rename is the folder's change: without this a power cut may undo it.
    if (const int error = FileSave::syncFolder(folder))
        return failed(FileReason::ofErrno(error));
    out.saved = Saved::done;
    out.stamp = stampOf(QFileInfo(in.path));
    return out;
}
} // namespace

QSettingsKeyValueStore::QSettingsKeyValueStore(const QString& filePath) : _filePath(filePath) {}

QSettingsKeyValueStore::~QSettingsKeyValueStore()
{
    _retry.cancel();
    if (_flight) {
        const std::shared_ptr<Flight> flight = _flight;
        flight->awaited = false;
        finishSave(flight->outcome.get());
    }
    // What the last save did not carry, saved here: the store ends with the process.
    _retry.cancel();
    if (_flight) {
        finishSave(_flight->outcome.get());
        _retry.cancel();
    }
}

QString QSettingsKeyValueStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/preferences.ini");
}

void QSettingsKeyValueStore::load() const
{
    if (_loaded)
        return;
    _loaded = true;
    // What a killed save of an earlier run left; another instance's save in work is its own.
    {
        bool busy = false;
        if (const std::unique_ptr<LiveLock> lock = LiveLock::takeNamed(_filePath + QStringLiteral(".lock"), &busy))
            sweepLeftovers(FileSave::finalFile(_filePath));
    }
    FileValues file = readValues(_filePath);
    if (file.state == FileValues::State::unparsable) {
        // A file that cannot be parsed (cut short, zero-filled, overwritten) would refuse
        // every read and write for ever: it goes aside and a new one is started.
        try {
            SetAsideFiles::instance().setAside(_filePath, SetAsideFile::Reason::damaged);
            return;
        } catch (const std::runtime_error& error) {
            qCWarning(lcPreferences).noquote() << "preference file not set aside:" << error.what();
            file.why = tr2("it cannot be read, nor set aside", "无法读取，也无法移到一旁");
        }
    }
    if (file.state == FileValues::State::read) {
        _values = std::move(file.values);
        _seen = file.stamp;
        return;
    }
    keepSessionOnly(file.why, SetAsideFile::Reason::notOpened);
}

void QSettingsKeyValueStore::keepSessionOnly(const QString& cause, SetAsideFile::Reason reason) const
{
    qCWarning(lcPreferences).noquote() << "preference file cannot be used, preferences kept for this session only:"
                                       << _filePath << ":" << cause;
    _sessionOnly = true;
    SetAsideFiles::instance().leftInPlace(_filePath, reason, cause);
}

void QSettingsKeyValueStore::startSave()
{
    if (_flight || _sessionOnly || _unsaved.empty())
        return;
    auto flight = std::make_shared<Flight>();
    flight->carried = _unsaved;
    _flight = flight;
    SaveInput input{_filePath, _values, _unsaved, _seen};
    // Without a UI loop (the process ends) the save is done here.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        flight->promise.set_value(saveValues(input));
        finishSave(flight->outcome.get());
        return;
    }
    auto scope = std::make_shared<BackgroundWork::Scope>();
    std::thread([this, flight, scope, input = std::move(input), app]() mutable {
        flight->promise.set_value(saveValues(input));
        QMetaObject::invokeMethod(app, [this, flight, scope] {
            // The store may have waited for it at its end, and be gone.
            if (flight->awaited)
                finishSave(flight->outcome.get());
            scope->release();
        }, Qt::QueuedConnection);
    }).detach();
}

void QSettingsKeyValueStore::finishSave(const SaveOutcome& outcome)
{
    const std::shared_ptr<Flight> flight = std::exchange(_flight, nullptr);
    if (!flight)
        return;
    flight->awaited = false;
    using Saved = SaveOutcome::Saved;
    switch (outcome.saved) {
    case Saved::done:
        if (outcome.merged) {
            // What another instance wrote, with this session's changes (those made during
            // the save too) over it.
            _values = *outcome.merged;
            for (const auto& [key, value] : _unsaved) {
                if (value)
                    _values[key] = *value;
                else
                    _values.erase(key);
            }
        }
        _seen = outcome.stamp;
        for (const auto& [key, value] : flight->carried) {
            const auto now = _unsaved.find(key);
            if (now != _unsaved.end() && now->second == value)
                _unsaved.erase(now);
        }
        _retry.cancel();
        _lockWaitEndsMs = 0;
        startSave();
        return;
    case Saved::damaged:
        // Another instance left a file that cannot be parsed: it goes aside, and this
        // session's values start the new one.
        try {
            SetAsideFiles::instance().setAside(_filePath, SetAsideFile::Reason::damaged);
        } catch (const std::runtime_error& error) {
            qCWarning(lcPreferences).noquote() << "preference file not set aside:" << error.what();
            keepSessionOnly(tr2("it cannot be read, nor set aside", "无法读取，也无法移到一旁"), SetAsideFile::Reason::notWritten);
            return;
        }
        _seen.reset();
        startSave();
        return;
    case Saved::failed:
        _retry.cancel();
        _lockWaitEndsMs = 0;
        keepSessionOnly(outcome.why, SetAsideFile::Reason::notWritten);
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
        keepSessionOnly(outcome.why, SetAsideFile::Reason::notWritten);
        return;
    }
    _retry = Clock::instance().schedule(Millis(100), [this] { startSave(); });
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
    // A save in flight, or one that waits for the lock, is followed by one with this change.
    if (!_retry.active())
        startSave();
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
