// The engine's start ahead of the first pack page stops with the program: a quit while
// its steps are under way takes no further step.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTimer>

#include "support/loop_turns.h"
#include "support/sync_await.h"
#include "view/pages/script/pack_web_page.h"

namespace {
bool engineLibraryMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}
} // namespace

TEST(PackWebPrewarmStop, AStopBeforeTheStepsTakesNone)
{
    LoopTurns turns;

    PackWebPage::prewarm();
    PackWebPage::stopPrewarm();
    // Without the stop, the library is loaded at the second turn and the engine starts after it.
    ASSERT_TRUE(processEventsUntil([&turns] { return turns.count() >= 8; }, QDeadlineTimer(60000)));
    EXPECT_EQ(PackWebPage::prewarmState(), PackWebPage::PrewarmState::stopped);
    EXPECT_FALSE(PackWebPage::engineLoaded());
    EXPECT_FALSE(engineLibraryMapped());
    PackWebPage::prewarm();
    EXPECT_EQ(PackWebPage::prewarmState(), PackWebPage::PrewarmState::stopped) << "once per process";
}
