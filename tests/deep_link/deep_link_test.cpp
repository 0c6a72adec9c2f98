#include <gtest/gtest.h>

#include <stdexcept>

#include <QCoreApplication>

#include "deep_link/app_launch_link.h"
#include "deep_link/app_link_service.h"
#include "deep_link/app_link_source.h"

TEST(AppLaunchLinkParse, AcceptsTheConnectLinkAndRefusesTheRest)
{
    struct Case {
        const char* uri;
        const char* serial; // nullptr: no link
    };
    // A serial parameter that is present but empty still wins over code, so the link is refused
    // rather than falling back. Action may be absent; otherwise it must be connect, whatever its
    // case or surrounding spaces. A plus decodes to a space and %2B to a plus, and trimming comes
    // after decoding: +ZWB-7+ gives ZWB-7.
    const Case cases[] = {
        {"quorvane://connect?serial=ZWB-0123456789&action=connect", "ZWB-0123456789"},
        {"QUORVANE://Connect?serial=%20ZWB-1%20", "ZWB-1"},
        {"quorvane://connect?code=ZWB-1", "ZWB-1"},
        {"quorvane://connect?serial=&code=ZWB-1", nullptr},
        {"quorvane://connect?serial&code=ZWB-1", nullptr},
        {"quorvane://connect?serial=%20%20", nullptr},
        {"quorvane://connect", nullptr},
        {"quorvane://connect?action=connect", nullptr},
        {"quorvane://connect?serial=ZWB-1&action=open", nullptr},
        {"quorvane://connect?serial=ZWB-1&action=CONNECT", "ZWB-1"},
        {"quorvane://connect?serial=ZWB-1&action=%20connect%20", "ZWB-1"},
        {"quorvane://open?serial=ZWB-1", nullptr},
        {"https://connect?serial=ZWB-1", nullptr},
        {"other://connect?serial=ZWB-1", nullptr},
        {"quorvane://connect?serial=ZWB+1", "ZWB 1"},
        {"quorvane://connect?serial=ZWB%2B1", "ZWB+1"},
        {"quorvane://connect?serial=+ZWB-7+", "ZWB-7"},
        {"quorvane://connect?serial=%E7%94%B5%E6%B1%A0-1", "电池-1"},
        {"quorvane://connect?serial=ZWB-2&extra=1&code=X", "ZWB-2"},
        {"not a uri", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto link = AppLaunchLink::tryParse(QString::fromUtf8(c.uri));
        if (c.serial) {
            // An assertion, not an expectation, because the next line reads the optional's value.
            ASSERT_TRUE(link.has_value()) << c.uri;
            EXPECT_EQ(link->serial().value(), QString::fromUtf8(c.serial)) << c.uri;
        } else {
            EXPECT_FALSE(link.has_value()) << c.uri;
        }
    }
}

namespace {
// A source worked by hand: push() emits at once, within the caller's own call. Set fail before
// initialize(), since it is read when listening starts.
class ScriptedSource final : public AppLinkSource {
public:
    bool fail = false;
    void listen() override
    {
        if (fail)
            throw std::runtime_error("no deep-link channel");
    }
    void push(const QString& uri) { Q_EMIT uriArrived(uri); }
};
} // namespace

TEST(AppLinkServiceDelivery, KeepsTheLastLinkWhileNobodyListensThenBroadcasts)
{
    AppLinkService service;
    auto source = std::make_unique<ScriptedSource>();
    ScriptedSource* raw = source.get();
    service.setSource(std::move(source));
    service.initialize();
    // Were the source connected twice, the LIVE link below would be heard twice and the comparison
    // with a one-item list would fail.
    service.initialize(); // once only

    raw->push(QStringLiteral("quorvane://connect?serial=FIRST"));
    raw->push(QStringLiteral("quorvane://elsewhere?serial=IGNORED"));
    // Replaces FIRST, as there is one pending place and no queue. The elsewhere URI did not parse
    // and so counts for nothing.
    raw->push(QStringLiteral("quorvane://connect?serial=SECOND"));
    auto pending = service.takePendingLink();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->serial().value(), QStringLiteral("SECOND"));
    EXPECT_FALSE(service.takePendingLink().has_value());

    QStringList heard;
    // Gives the connection a lifetime: declared after heard, it is destroyed first, and the
    // lambda's reference cannot outlive the list.
    QObject listener;
    QObject::connect(&service, &AppLinkService::linkReceived, &listener,
                     [&heard](const AppLaunchLink& link) { heard << link.serial().value(); });
    raw->push(QStringLiteral("quorvane://connect?serial=LIVE"));
    EXPECT_EQ(heard, QStringList{QStringLiteral("LIVE")});
    EXPECT_FALSE(service.hasPendingLink()); // broadcast links are never pending
}

TEST(AppLinkServiceDelivery, AFailingSourceLeavesTheServiceWithoutLinks)
{
    AppLinkService service;
    auto source = std::make_unique<ScriptedSource>();
    source->fail = true;
    ScriptedSource* raw = source.get();
    service.setSource(std::move(source));
    // The exception thrown by listen() has to stop inside the service.
    EXPECT_NO_THROW(service.initialize());
    // Nobody is listening, so a service still connected to this source would now hold X as
    // pending.
    raw->push(QStringLiteral("quorvane://connect?serial=X"));
    EXPECT_FALSE(service.hasPendingLink());
}

TEST(AppLinkServiceDelivery, TheLaunchLinkArrivesOnceThroughTheEventLoop)
{
    // The first argument that is a link is chosen, whatever the case of its scheme; the program
    // name and the option are skipped, and SECOND-ARG is not delivered.
    const QStringList arguments{QStringLiteral("quorvane"), QStringLiteral("--verbose"),
                                QStringLiteral("Quorvane://connect?serial=LAUNCH"),
                                QStringLiteral("quorvane://connect?serial=SECOND-ARG")};
    AppLinkService service;
    auto source = std::make_unique<LaunchArgumentLinkSource>(arguments);
    auto* raw = source.get();
    EXPECT_EQ(raw->launchLink(), QStringLiteral("Quorvane://connect?serial=LAUNCH"));
    service.setSource(std::move(source));
    service.initialize();
    EXPECT_FALSE(service.hasPendingLink()); // not before the event loop runs
    QCoreApplication::processEvents();
    auto pending = service.takePendingLink();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->serial().value(), QStringLiteral("LAUNCH"));
    // A second pass shows that the launch link was not queued again.
    QCoreApplication::processEvents();
    EXPECT_FALSE(service.hasPendingLink());

    // A link handed over later goes straight to the listeners.
    QStringList heard;
    QObject listener;
    QObject::connect(&service, &AppLinkService::linkReceived, &listener,
                     [&heard](const AppLaunchLink& link) { heard << link.serial().value(); });
    // No processEvents() is needed: unlike the launch link, this one is emitted during the call.
    raw->deliver(QStringLiteral("quorvane://connect?serial=LATER"));
    EXPECT_EQ(heard, QStringList{QStringLiteral("LATER")});
}

TEST(AppLinkServiceDelivery, ALaunchLinkReachesAnEarlyListenerOnlyByBroadcast)
{
    AppLinkService service;
    service.setSource(std::make_unique<LaunchArgumentLinkSource>(
        QStringList{QStringLiteral("quorvane"), QStringLiteral("quorvane://connect?serial=ONCE")}));
    service.initialize();
    int heard = 0;
    QObject listener;
    // Connected after initialize() but before the event loop runs, which is early enough to hear
    // the launch link because its delivery is deferred.
    QObject::connect(&service, &AppLinkService::linkReceived, &listener, [&heard](const AppLaunchLink&) { ++heard; });
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 1);
    // Were the link also kept as pending, a caller that both listens and takes would handle it
    // twice.
    EXPECT_FALSE(service.takePendingLink().has_value());
}
