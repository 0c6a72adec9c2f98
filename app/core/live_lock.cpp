#include "core/live_lock.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace {
const QString kLockSuffix = QStringLiteral(".lock");

QString newToken()
{
    const quint64 bits = QRandomGenerator::system()->generate64();
    return QStringLiteral("%1").arg(bits, 16, 16, QLatin1Char('0'));
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The path still names the file fd has open: nobody removed it between its open and now.
bool stillNamed(int fd, const QByteArray& path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 && sameFile(opened, named);
}
} // namespace

bool LiveLock::isToken(const QString& text)
{
    return text.size() == 16 && std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

std::unique_ptr<LiveLock> LiveLock::take(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return nullptr;
    // A checker may find the new file between its creation and the lock and remove it as
    // nobody's: then the lock holds a file without a name, and a new token is tried.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString token = newToken();
        const QString path = QDir(folder).filePath(token + kLockSuffix);
        const QByteArray encoded = QFile::encodeName(path);
        // Not inherited: a child process would keep the lock after its parent ended.
        const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, encoded))
            return std::unique_ptr<LiveLock>(new LiveLock(path, token, fd));
        ::close(fd);
    }
    return nullptr;
}

std::unique_ptr<LiveLock> LiveLock::takeNamed(const QString& path, bool* busy, int* error)
{
    const auto refuse = [&](bool held, int code) {
        if (busy)
            *busy = held;
        if (error)
            *error = code;
        return std::unique_ptr<LiveLock>();
    };
    const QByteArray encoded = QFile::encodeName(path);
    // The owner before may remove the file between this open and the lock: then the lock
    // holds a file without a name, and the one at the path is tried again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Non-blocking: a pipe of that name must not hold the caller up.
        const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0)
            return refuse(false, errno);
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return refuse(false, EINVAL);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            ::close(fd);
            return refuse(code == EWOULDBLOCK, code);
        }
        if (stillNamed(fd, encoded))
            return std::unique_ptr<LiveLock>(new LiveLock(path, QString(), fd));
        ::close(fd);
    }
    return refuse(true, EWOULDBLOCK);
}

LiveLock::~LiveLock()
{
    // Removed while still held, so that no checker takes the name for a gone owner's.
    ::unlink(QFile::encodeName(_path).constData());
    ::close(_fd);
}

namespace {
// Whether a live owner holds the lock file at path; a file nobody holds is removed when
// asked. Anything that cannot be tried counts as held.
bool heldAt(const QByteArray& path, bool removeIfGone)
{
    // Non-blocking: a FIFO of that name must not hold the sweep up.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return true; // EWOULDBLOCK: its owner lives; anything else cannot be told
    }
    if (removeIfGone && stillNamed(fd, path))
        ::unlink(path.constData());
    ::close(fd);
    return false;
}
} // namespace

bool LiveLock::held(const QString& folder, const QString& token)
{
    if (!isToken(token))
        return true;
    return heldAt(QFile::encodeName(QDir(folder).filePath(token + kLockSuffix)), true);
}

QStringList LiveLock::goneTokens(const QString& folder)
{
    QStringList tokens;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*") + kLockSuffix}, QDir::Files | QDir::Hidden | QDir::System)) {
        const QString token = name.chopped(kLockSuffix.size());
        if (isToken(token) && !heldAt(QFile::encodeName(QDir(folder).filePath(name)), false))
            tokens << token;
    }
    return tokens;
}

QStringList LiveLock::heldTokens(const QString& folder)
{
    QStringList tokens;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*") + kLockSuffix}, QDir::Files | QDir::Hidden | QDir::System)) {
        const QString token = name.chopped(kLockSuffix.size());
        if (isToken(token) && held(folder, token))
            tokens << token;
    }
    return tokens;
}
