#pragma once
// A QLockFile held by another live process, as a second instance holds it while it writes:
// a `sleep` child, named in the lock as QLockFile names its owner (pid, program, host), so
// that QLockFile sees a live owner and never takes the lock as stale while the child runs.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QSysInfo>

class HeldLockFile {
public:
    explicit HeldLockFile(const QString& lockPath) : _path(lockPath)
    {
        _holder.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        if (!_holder.waitForStarted(10000))
            return;
        QDir().mkpath(QFileInfo(_path).absolutePath());
        QFile lock(_path);
        if (!lock.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return;
        lock.write(QByteArray::number(_holder.processId()) + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        _held = true;
    }
    ~HeldLockFile()
    {
        _holder.kill();
        _holder.waitForFinished(10000);
        if (_held)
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
