#include "tools/session_bus_address.h"

#include <QDir>
#include <QFileInfo>

QByteArray SessionBusAddress::unreachable(const QByteArray& address, const QByteArray& runtimeDir,
                                          const QByteArray& path)
{
    if (!address.isEmpty())
        return {};
    // The bus library's own next look, where a session bus runs per user.
    const QByteArray runtimeBus = (runtimeDir.isEmpty() ? QByteArray("/nonexistent") : runtimeDir) + "/bus";
    if (QFileInfo::exists(QFile::decodeName(runtimeBus)))
        return {};
    for (const QByteArray& dir : path.split(':'))
        if (!dir.isEmpty() && QFileInfo(QDir(QFile::decodeName(dir)).filePath(QStringLiteral("dbus-launch"))).isExecutable())
            return {};
    return "unix:path=" + runtimeBus;
}

void SessionBusAddress::settle()
{
    const QByteArray address =
        unreachable(qgetenv("DBUS_SESSION_BUS_ADDRESS"), qgetenv("XDG_RUNTIME_DIR"), qgetenv("PATH"));
    if (!address.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
}
