/*
 * Compares a published version with the running one, whose details come from the application
 * object or the build's macros.
 */
#include "view/app_version_check.h"

#include <QCoreApplication>

bool AppVersionCheck::requestsPrompt(const VersionApp& published, const QString& runningVersion,
                                     const QString& runningBuildNumber)
{
    if (published.version.isEmpty() || published.buildNumber <= 0)
        return false;
    // No ordering is involved: against a running 2.0.0 build 40, both build 39 and build 41 return
    // true.
    return published.version != runningVersion || QString::number(published.buildNumber) != runningBuildNumber;
}

QString AppVersionCheck::runningVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral(QUORVANE_VERSION) : version;
}

QString AppVersionCheck::runningBuildNumber() { return QString::number(QUORVANE_BUILD_NUMBER); }
