#pragma once
// What can stand where a stored file should be, made at a path: a named pipe (open() blocks
// until a writer comes), a socket, a link to a device node (a node of our own making, so
// that its bytes, type and mode can be checked after), a link to nothing, a folder. Root
// makes device nodes; where that is refused, deviceNode() is empty.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

struct FileNodeState {
    bool exists = false;
    mode_t mode = 0;
    dev_t device = 0;
    bool operator==(const FileNodeState&) const = default;
};

inline FileNodeState nodeStateOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, st.st_mode, st.st_rdev};
}

// /dev/null's kind of node (character device 1:3), made at path with mode 0666.
inline bool makeDeviceNode(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const mode_t old = ::umask(0);
    const bool made = ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    ::umask(old);
    return made;
}

inline bool makeFifo(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// A bound socket left at path (the descriptor is closed; the name stays).
inline bool makeSocketFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (name.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

inline bool makeLink(const QString& target, const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return QFile::link(target, path);
}
