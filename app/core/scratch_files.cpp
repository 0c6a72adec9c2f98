#include "core/scratch_files.h"

#include <memory>
#include <mutex>

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThreadPool>

#include "core/live_lock.h"

namespace {
const QString kScratchExportMark = QStringLiteral("quorvane-scratch-");

// Names of ours that no sweep takes for another's: made where no lock could be taken.
const QString kUnsweptMark = QStringLiteral("quorvane-unswept-");

std::optional<QString> scratchOwnerIn(const QRegularExpression& pattern, const QString& fileName)
{
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

bool scratchOwnedByUs(const QFileInfo& info) { return info.ownerId() == uint(::getuid()); }
} // namespace

std::optional<QString> ScratchFiles::ownToken()
{
    // Kept for the life of the process: the kernel lets it go when the process ends.
    static std::unique_ptr<LiveLock> lock;
    static std::once_flag taken;
    std::call_once(taken, [] { lock = LiveLock::take(lockFolder(recordFolder())); });
    if (!lock)
        return std::nullopt;
    return lock->token();
}

QString ScratchFiles::exportFolderTemplate()
{
    const std::optional<QString> token = ownToken();
    return QDir::temp().filePath((token ? kScratchExportMark + *token + QLatin1Char('-') : kUnsweptMark)
                                 + QStringLiteral("XXXXXX"));
}

std::optional<QString> ScratchFiles::saveScratchOwner(const QString& fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^.+\\.quorvane-save-([0-9a-f]{16})-[A-Za-z0-9]{6}$"));
    return scratchOwnerIn(pattern, fileName);
}

std::optional<QString> ScratchFiles::exportFolderOwner(const QString& fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^quorvane-scratch-([0-9a-f]{16})-[A-Za-z0-9]{6}$"));
    return scratchOwnerIn(pattern, fileName);
}

QString ScratchFiles::recordFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/scratch");
}

QString ScratchFiles::lockFolder(const QString& recordFolder) { return recordFolder + QStringLiteral("/owners"); }

QStringList ScratchFiles::removeLeftovers(const QString& tempFolder, const QString& records)
{
    QStringList removed;
    const QString locks = lockFolder(records);
    // Read once, before anything is removed: every leftover of a gone owner goes, its lock
    // file last.
    const QStringList gone = LiveLock::goneTokens(locks);
    const QDir temp(tempFolder);
    for (const QFileInfo& entry : temp.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
        const std::optional<QString> owner = exportFolderOwner(entry.fileName());
        if (!owner || !scratchOwnedByUs(entry) || !gone.contains(*owner))
            continue;
        if (QDir(entry.filePath()).removeRecursively())
            removed << entry.filePath();
    }
    static const QRegularExpression recordName(QStringLiteral("^save-([0-9a-f]{16})-[A-Za-z0-9]{6}$"));
    for (const QFileInfo& record : QDir(records).entryInfoList(QDir::Files | QDir::NoSymLinks)) {
        const std::optional<QString> owner = scratchOwnerIn(recordName, record.fileName());
        if (!owner || !gone.contains(*owner))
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
    for (const QString& token : gone)
        LiveLock::held(locks, token); // removes the lock file if it is still nobody's
    return removed;
}

void ScratchFiles::removeLeftoversInBackground()
{
    const QString temp = QDir::tempPath();
    const QString records = recordFolder();
    QThreadPool::globalInstance()->start([temp, records] { removeLeftovers(temp, records); });
}
