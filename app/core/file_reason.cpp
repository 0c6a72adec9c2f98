/*
 * Turns a failed open or write into one clause for a notice. For a database the checks run from
 * specific to general: the kind of thing at the path, a trial open of the database and its
 * companions, write access to the folder, and SQLite's code only when all of these pass. The first
 * check that fails names the file to blame. The trial opens create and write nothing.
 */
#include "core/file_reason.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include "core/file_type_check.h"
#include "generated/app_localizations.h"

Q_LOGGING_CATEGORY(lcFileReason, "quorvane.files.reason")

namespace {
struct Refusal {
    QString file;
    int error = 0;
};

// The first of the database and its companions that cannot be opened for writing, or its
// folder where files cannot be made; none found: error 0.
Refusal refusalOf(const QString& path)
{
    // The empty suffix tests the database itself first, so its own fault is named before a
    // companion's. ENOENT is passed over because a companion, or a database still to be made, may
    // rightly be absent.
    for (const QString& suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QString file = path + suffix;
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0)
            ::close(fd);
        else if (errno != ENOENT)
            return {file, errno};
    }
    const QString folder = QFileInfo(path).absolutePath();
    // A missing folder is reported as ENOTDIR: for /a/b/x.db with no /a/b, every open above gives
    // ENOENT and this returns {/a/b, ENOTDIR}.
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        return {folder, errno == ENOENT ? ENOTDIR : errno};
    return {path, 0};
}
} // namespace

QString FileReason::ofErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return tr2("this user has no access to it", "当前用户无权访问它");
    case EISDIR:
        return tr2("a folder stands in its place", "该位置是一个文件夹");
    case EROFS:
        return tr2("the disk can only be read", "磁盘为只读");
    case ENOSPC:
        return tr2("the disk is full", "磁盘已满");
    case EDQUOT:
        return tr2("the disk quota is used up", "磁盘配额已用完");
    case ENOENT:
        return tr2("it does not exist", "它不存在");
    case ENOTDIR:
        return tr2("a file stands where its folder should be", "其所在文件夹的位置是一个文件");
    case ELOOP:
        return tr2("it is a chain of links that never ends", "它是一条没有终点的链接");
    case EFBIG:
        return tr2("the file is too large", "文件过大");
    case EIO:
        return tr2("the disk could not be read or written", "磁盘读写失败");
    case ETXTBSY:
    case EBUSY:
    case EWOULDBLOCK:
        return tr2("another program is using it", "另一个程序正在使用它");
    case ENAMETOOLONG:
        return tr2("its name is too long", "其名称过长");
    default:
        return tr2("the system refused it (error %1)", "系统拒绝了该操作（错误 %1）").arg(error);
    }
}

QString FileReason::ofSqlite(int code)
{
    // Extended codes keep the primary one in the low byte: 266 & 0xff is 10, so a read error gets
    // the disk clause.
    switch (code & 0xff) {
    case 3: // SQLITE_PERM
        return tr2("this user may not write there", "当前用户无权写入该位置");
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return tr2("another program is using it", "另一个程序正在使用它");
    case 8: // SQLITE_READONLY
        return tr2("it can only be read, not written", "它只能读取，无法写入");
    case 10: // SQLITE_IOERR
        return tr2("the disk could not be read or written", "磁盘读写失败");
    case 11: // SQLITE_CORRUPT
    case 26: // SQLITE_NOTADB
        return tr2("it is damaged", "文件已损坏");
    case 13: // SQLITE_FULL
        return tr2("the disk is full", "磁盘已满");
    case 14: // SQLITE_CANTOPEN
        return tr2("it or a file beside it cannot be opened", "无法打开它或其旁边的文件");
    case 15: // SQLITE_PROTOCOL
        return tr2("another program holds its lock", "另一个程序持有其锁");
    default:
        return tr2("it cannot be opened", "无法打开它");
    }
}

QString FileReason::ofDatabase(const QString& path, int sqliteCode, QString* file)
{
    // Asked before anything opens it (a device behind a link is never touched); a folder in
    // its place is told by the open's own reason below.
    const std::optional<QString> refused = FileTypeCheck::refusal(path);
    // A real folder is let through so that the trial open fails with EISDIR and gives its clause;
    // a link to a folder stops here.
    if (refused && !(QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())) {
        if (file)
            *file = path;
        return *refused;
    }
    const Refusal refusal = refusalOf(path);
    if (file)
        *file = refusal.file;
    if (refusal.error != 0)
        qCInfo(lcFileReason).noquote() << refusal.file << ":" << std::strerror(refusal.error);
    // When a plain file stands in the folder's place, the first open already fails with ENOTDIR,
    // but the file named is then path itself, so ofErrno's clause is used instead.
    if (refusal.error == ENOTDIR && refusal.file != path)
        return tr2("its folder cannot be made", "无法创建其所在文件夹");
    if (refusal.error != 0)
        return ofErrno(refusal.error);
    return ofSqlite(sqliteCode);
}
