#include "core/scratch_files.h"

#include <cerrno>
#include <csignal>

#include <sys/types.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThreadPool>

namespace {
const QString kScratchSaveMark = QStringLiteral(".quorvane-save-");
const QString kScratchExportMark = QStringLiteral("quorvane-scratch-");
const QString kScratchRecordMark = QStringLiteral("save-");

QString scratchLetters()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString letters;
    for (int i = 0; i < 6; ++i)
        letters += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))]);
    return letters;
}

qint64 scratchOwnPid() { return QCoreApplication::applicationPid(); }

std::optional<qint64> scratchOwnerIn(const QRegularExpression& pattern, const QString& fileName)
{
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 pid = match.captured(1).toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return pid;
}

bool scratchOwnedByUs(const QFileInfo& info) { return info.ownerId() == uint(::getuid()); }
} // namespace

QString ScratchFiles::saveScratchName(const QString& target)
{
    return target + kScratchSaveMark + QString::number(scratchOwnPid()) + QLatin1Char('-') + scratchLetters();
}

QString ScratchFiles::exportFolderTemplate()
{
    return QDir::temp().filePath(kScratchExportMark + QString::number(scratchOwnPid()) + QStringLiteral("-XXXXXX"));
}

std::optional<qint64> ScratchFiles::saveScratchOwner(const QString& fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^.+\\.quorvane-save-([0-9]{1,10})-[A-Za-z0-9]{6}$"));
    return scratchOwnerIn(pattern, fileName);
}

std::optional<qint64> ScratchFiles::exportFolderOwner(const QString& fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^quorvane-scratch-([0-9]{1,10})-[A-Za-z0-9]{6}$"));
    return scratchOwnerIn(pattern, fileName);
}

bool ScratchFiles::processAlive(qint64 pid)
{
    // EPERM: it runs, as another user.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

QString ScratchFiles::recordFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/scratch");
}

ScratchFiles::SaveRecord::SaveRecord(const QString& folder)
{
    const QString records = recordFolder();
    if (!QDir().mkpath(records))
        return;
    const QString path = QDir(records).filePath(kScratchRecordMark + QString::number(scratchOwnPid()) + QLatin1Char('-') + scratchLetters());
    QFile record(path);
    // A save goes on without its record: only the clean-up of a kill depends on it.
    if (record.open(QIODevice::WriteOnly | QIODevice::NewOnly) && record.write(QFile::encodeName(folder)) > 0) {
        _path = path;
        return;
    }
    record.remove();
}

ScratchFiles::SaveRecord::~SaveRecord()
{
    if (!_path.isEmpty())
        QFile::remove(_path);
}

QStringList ScratchFiles::removeLeftovers(const QString& tempFolder, const QString& records)
{
    QStringList removed;
    const QDir temp(tempFolder);
    for (const QFileInfo& entry : temp.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
        const std::optional<qint64> owner = exportFolderOwner(entry.fileName());
        if (!owner || processAlive(*owner) || !scratchOwnedByUs(entry))
            continue;
        if (QDir(entry.filePath()).removeRecursively())
            removed << entry.filePath();
    }
    static const QRegularExpression recordName(QStringLiteral("^save-([0-9]{1,10})-[A-Za-z0-9]{6}$"));
    for (const QFileInfo& record : QDir(records).entryInfoList(QDir::Files | QDir::NoSymLinks)) {
        const std::optional<qint64> owner = scratchOwnerIn(recordName, record.fileName());
        if (!owner || processAlive(*owner))
            continue;
        QFile file(record.filePath());
        const QString folder = file.open(QIODevice::ReadOnly) ? QFile::decodeName(file.read(4096)) : QString();
        file.close();
        if (!folder.isEmpty()) {
            for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
                if (saveScratchOwner(entry.fileName()) != owner || !scratchOwnedByUs(entry))
                    continue;
                if (QFile::remove(entry.filePath()))
                    removed << entry.filePath();
            }
        }
        QFile::remove(record.filePath());
    }
    return removed;
}

void ScratchFiles::removeLeftoversInBackground()
{
    const QString temp = QDir::tempPath();
    const QString records = recordFolder();
    QThreadPool::globalInstance()->start([temp, records] { removeLeftovers(temp, records); });
}
