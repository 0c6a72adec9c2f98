#pragma once
// Memory figures of a benchmark process, read from /proc: the same reading for a program
// and for its floor.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QSet>
#include <QtGlobal>

namespace process_figures {
// A "<field> <n> kB" line of /proc/<pid>/status ("VmRSS:", "VmHWM:"), in KiB; -1 when none.
inline qint64 statusKb(const char* field, const QString& pid = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Whether this process has loaded a GL driver of Mesa's (swrast_dri.so and its kin).
inline bool glDriverLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("_dri.so");
}

// The resident size of this process and of every process below it (the web engine's
// helper processes), in KiB. Shared pages count once per process, so it overstates the
// machine's use; it shows what the helpers add.
inline qint64 treeRssKb()
{
    QSet<qint64> tree{qint64(QCoreApplication::applicationPid())};
    QList<std::pair<qint64, qint64>> parents;  // (pid, parent pid) of every process
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // After "(name) ": the state, then the parent's pid.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        parents.append({pid, fields.value(1).toLongLong()});
    }
    for (bool grown = true; grown;) {
        grown = false;
        for (const auto& [pid, parent] : parents)
            if (tree.contains(parent) && !tree.contains(pid)) {
                tree.insert(pid);
                grown = true;
            }
    }
    qint64 total = 0;
    for (const qint64 pid : tree)
        total += std::max<qint64>(0, statusKb("VmRSS:", QString::number(pid)));
    return total;
}
} // namespace process_figures
