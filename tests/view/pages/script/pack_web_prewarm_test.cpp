// The web engine made ready ahead of the first pack page: started in steps between which
// the event loop turns, with no page and so no page process; a page made afterwards loads
// its text with the font faces.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include "support/loop_turns.h"
#include "support/sync_await.h"
#include "view/pages/script/pack_page_assets.h"
#include "view/pages/script/pack_web_page.h"

namespace {
bool prewarmedEngineMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

// The engine runs its browser side in this process: its I/O thread is there once it started.
bool engineIoThreadRunning()
{
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("Chrome_IOThread"))
            return true;
    }
    return false;
}

// The page processes of this one: the engine forks them from its zygote, a child of
// this process (and they keep the zygote's command line).
int pageProcessesBelowThis()
{
    const auto parentOf = [](const QString& pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return QString();
        const QByteArray text = stat.readAll();
        return QString::fromLatin1(text.mid(text.lastIndexOf(')') + 2).split(' ').value(1));
    };
    const auto isZygote = [](const QString& pid) {
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
        return command.open(QIODevice::ReadOnly) && command.readAll().contains("--type=zygote");
    };
    const QString self = QString::number(QCoreApplication::applicationPid());
    int count = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString parent = parentOf(pid);
        if (!parent.isEmpty() && isZygote(parent) && parentOf(parent) == self)
            ++count;
    }
    return count;
}

TEST(PackWebPrewarm, StartsTheEngineInStepsWithoutAPageAndTheFirstPageLoadsAfterIt)
{
    ASSERT_FALSE(prewarmedEngineMapped());
    LoopTurns turns;

    PackWebPage::prewarm();
    EXPECT_FALSE(PackWebPage::engineLoaded()) << "nothing happens before the loop turns";
    ASSERT_TRUE(processEventsUntil(engineIoThreadRunning, QDeadlineTimer(120000)));
    turns.stop();
    EXPECT_TRUE(PackWebPage::engineLoaded());
    EXPECT_TRUE(prewarmedEngineMapped());
    EXPECT_GE(turns.count(), 2) << "the loop turns between the steps";
    EXPECT_EQ(pageProcessesBelowThis(), 0);

    QWidget host;
    host.resize(320, 240);
    host.show();
    PackWebPage* page = PackWebPage::create(&host);
    bool loaded = false;
    QObject::connect(page, &PackWebPage::loadFinished, [&loaded] { loaded = true; });
    page->setContent(QStringLiteral("<!DOCTYPE html><html><body><p>Prewarmed</p></body></html>"),
                     PackPageAssets::fontStyles());
    ASSERT_TRUE(processEventsUntil([&loaded] { return loaded; }, QDeadlineTimer(120000)));
    std::optional<std::optional<QString>> evaluated;
    page->evaluate(QStringLiteral("if (document.fonts.size !== 4) throw new Error('faces: ' + document.fonts.size);"),
                   [&evaluated](std::optional<QString> failure) { evaluated = failure; });
    ASSERT_TRUE(processEventsUntil([&evaluated] { return evaluated.has_value(); }, QDeadlineTimer(60000)));
    EXPECT_EQ(*evaluated, std::nullopt);
    EXPECT_EQ(pageProcessesBelowThis(), 1);
    delete page;
}
} // namespace
