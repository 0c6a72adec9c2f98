#pragma once
// A lock file held by another live process, as a second instance holds it while it writes:
// a shell that locks the file (flock) and then sleeps with it open, so that the lock lives
// exactly as long as the child. The file names a process that does not exist, as QLockFile
// names its owner (pid, program, host): whoever goes by that name instead of the lock itself
// takes it for stale. In another PID namespace (unshare) the number means nothing here at all.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QSysInfo>

class HeldLockFile {
public:
    enum class Namespace { same, otherPid };

    explicit HeldLockFile(const QString& lockPath, Namespace where = Namespace::same) : _path(lockPath)
    {
        QDir().mkpath(QFileInfo(_path).absolutePath());
        QFile lock(_path);
        if (!lock.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return;
        lock.write("999999\nsleep\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        // The lock is taken on the shell's own descriptor, which sleep inherits by exec.
        const QString script = QStringLiteral("exec 9<>\"$1\" && flock -n 9 && echo held && exec sleep 600");
        QStringList arguments{QStringLiteral("-c"), script, QStringLiteral("sh"), _path};
        if (where == Namespace::otherPid) {
            arguments.prepend(QStringLiteral("sh"));
            arguments = QStringList{QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--kill-child")} + arguments;
            _holder.start(QStringLiteral("unshare"), arguments);
        } else {
            _holder.start(QStringLiteral("sh"), arguments);
        }
        // Held once the child says so; a child that cannot lock ends without a word.
        while (_holder.waitForReadyRead(30000) || _holder.state() == QProcess::Running) {
            if (_holder.readAll().contains("held")) {
                _held = true;
                return;
            }
            if (_holder.state() != QProcess::Running)
                break;
        }
    }
    ~HeldLockFile()
    {
        _holder.kill();
        _holder.waitForFinished(30000);
        QFile::remove(_path);
    }
    HeldLockFile(const HeldLockFile&) = delete;
    HeldLockFile& operator=(const HeldLockFile&) = delete;

    bool held() const { return _held; }

private:
    QString _path;
    QProcess _holder;
    bool _held = false;
};
