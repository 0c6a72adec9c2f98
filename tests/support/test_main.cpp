// One main for every test program: a QApplication (offscreen unless told otherwise) so
// that event loops, timers, widgets and web views work, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never touch the real user's preference or data folders.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("QuorvaneTests"));
    QApplication::setApplicationName(QStringLiteral("quorvane-tests"));
    AppLocalizations::setActiveLanguage(QStringLiteral("en"));
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // As the program's own quit: the work the last test's objects left behind comes back
    // and ends (their owners are gone), rather than staying suspended at exit.
    settleDetachedWork(std::chrono::milliseconds(5000));
    return result;
}
