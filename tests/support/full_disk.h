#pragma once
// Faults a save meets on a real disk, for tests that a failed save keeps the old file.
//   FullDisk: a small tmpfs of its own, filled to the brim with fill(). Mounting needs the
//     right to (root here); where it is refused, skipReason() says why.
//   FileSizeLimit: while it lives, no write of this process may take a file past `bytes`
//     (the system refuses it as it would on a full disk); works without any right.
#include <csignal>
#include <cstring>

#include <sys/mount.h>
#include <sys/resource.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

class FullDisk {
public:
    FullDisk()
    {
        if (!_dir.isValid()) {
            _skip = QStringLiteral("no temporary folder");
            return;
        }
        if (::mount("tmpfs", QFile::encodeName(_dir.path()).constData(), "tmpfs", 0, "size=256k") != 0) {
            _skip = QStringLiteral("cannot mount a tmpfs here: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        _mounted = true;
    }
    ~FullDisk()
    {
        if (_mounted)
            ::umount2(QFile::encodeName(_dir.path()).constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    const QString& skipReason() const { return _skip; }
    QString filePath(const QString& name) const { return _dir.filePath(name); }
    // Writes a filler until not one byte more fits, then gives back `leave` bytes of it.
    void fill(qint64 leave = 0)
    {
        QFile filler(_dir.filePath(QStringLiteral(".filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        while (filler.write("f", 1) == 1) {
        }
        if (leave > 0)
            filler.resize(filler.size() - leave);
    }

private:
    QTemporaryDir _dir;
    QString _skip;
    bool _mounted = false;
};

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
        : _oldHandler(std::signal(SIGXFSZ, SIG_IGN))
    {
        getrlimit(RLIMIT_FSIZE, &_saved);
        rlimit small = _saved;
        small.rlim_cur = bytes;
        _active = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &_saved);
        std::signal(SIGXFSZ, _oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return _active; }

private:
    void (*_oldHandler)(int);
    rlimit _saved{};
    bool _active = false;
};
