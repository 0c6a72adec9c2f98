#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include "core/fire_and_forget.h"
#include "privacy/consent_http_client.h"
#include "privacy/crash_report_dsn.h"
#include "privacy/diagnostics_service.h"
#include "privacy/frame_timing_monitor.h"
#include "privacy/network_diagnostics_http_client.h"
#include "support/loopback_http_server.h"
#include "support/virtual_clock.h"

namespace {
// The event members of every envelope the collector received.
std::vector<Json> receivedEvents(const LoopbackHttpServer& server)
{
    std::vector<Json> events;
    for (const RecordedRequest& r : server.requests()) {
        const QList<QByteArray> lines = r.body.split('\n');
        if (lines.size() >= 3)
            events.push_back(Json::parse(lines[2].toStdString(), nullptr, false));
    }
    return events;
}

QCoro::Task<void> failingWork()
{
    co_await sleepFor(Millis(1));
    throw std::runtime_error("could not open /home/ann/secret.txt");
}

class DiagnosticsServiceTest : public ::testing::Test {
protected:
    DiagnosticsServiceTest()
        : service([this] { return dsn; })
    {
        dsn = QStringLiteral("http://public-key-1@127.0.0.1:%1/42").arg(server.url().port());
    }
    ~DiagnosticsServiceTest() override { vc.clock.run(service.setEnabled(false)); }
    void settle() { vc.clock.advance(Millis(0)); }

    ScopedVirtualClock vc;
    LoopbackHttpServer server;
    QString dsn;
    DiagnosticsService service;
};

QtMessageHandler g_testPrevious = nullptr;
QStringList g_seenByPrevious;
void recordingHandler(QtMsgType, const QMessageLogContext&, const QString& message) { g_seenByPrevious << message; }
} // namespace

TEST(DiagnosticsSanitizer, KeepsOnlyTheTechnicalMembers)
{
    const Json event = Json::parse(R"json({
        "event_id": "e1", "timestamp": "2026-01-01T00:00:00.000Z", "platform": "native", "level": "error",
        "release": "quorvane@1.0.0+7", "environment": null, "sdk": {"name": "s", "version": "1"},
        "user": {"email": "ann@example.org"}, "tags": {"site": "lab"}, "breadcrumbs": [{"message": "x"}],
        "contexts": {"os": {"name": "Linux"}}, "message": {"formatted": "hello ann"},
        "request": {"url": "https://x"}, "threads": [], "modules": {},
        "exception": {"values": [
            {"type": "std::runtime_error", "value": "ann@example.org not found", "mechanism": {"handled": false},
             "stacktrace": {"frames": [
                {"function": "open", "filename": "/home/ann/src/a.cpp", "abs_path": "/home/ann/src/a.cpp",
                 "lineno": 12, "colno": null, "in_app": true, "context_line": "secret()", "vars": {"pw": "x"}},
                {"lineno": 3}]}},
            "not an object",
            {"value": "no type", "stacktrace": {}}]}
    })json");
    EXPECT_EQ(DiagnosticsService::sanitizeDiagnosticEvent(event).dump(),
              R"({"event_id":"e1","timestamp":"2026-01-01T00:00:00.000Z","platform":"native","level":"error",)"
              R"("release":"quorvane@1.0.0+7","sdk":{"name":"s","version":"1"},"exception":{"values":[)"
              R"({"type":"std::runtime_error","value":"Exception details omitted for privacy","stacktrace":{"frames":[)"
              R"({"function":"open","lineno":12,"in_app":true},{"lineno":3}]}},)"
              R"({"type":null,"value":"Exception details omitted for privacy","stacktrace":{"frames":[]}}]}})");

    const Json summary = Json::parse(
        R"({"message": {"formatted": "anything"}, "extra": {"frameCount": 120, "averageBuildMs": 1.5, "averageRasterMs": "2", "user": "ann"}})");
    EXPECT_EQ(DiagnosticsService::sanitizeDiagnosticEvent(summary).dump(),
              R"({"message":{"formatted":"Qt Widgets frame performance"},"extra":{"frameCount":120,"averageBuildMs":1.5}})");
    const Json textCount = Json::parse(R"({"message": {"formatted": "m"}, "extra": {"frameCount": "120"}})");
    EXPECT_EQ(DiagnosticsService::sanitizeDiagnosticEvent(textCount).dump(), "{}");
}

TEST(CrashReportDsn, ParsesTheDataSourceNameWithoutQuotingIt)
{
    const CrashReportDsn dsn = CrashReportDsn::parse("https://abc123@reports.example.com:8443/sub/path/77");
    EXPECT_EQ(dsn.envelopeUrl().toString(), "https://reports.example.com:8443/sub/path/api/77/envelope/");
    EXPECT_EQ(dsn.authHeader("c/1"), "Sentry sentry_version=7, sentry_client=c/1, sentry_key=abc123");
    for (const char* bad : {"", "https://reports.example.com/77", "https://abc123@reports.example.com/",
                            "http://abc123@reports.example.com/77", "abc123"}) {
        try {
            CrashReportDsn::parse(QString::fromLatin1(bad));
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).find("abc123"), std::string::npos);
        }
    }
}

TEST(ConsentHttpClient, RefusesOnceTheConsentIsGoneOrItIsClosed)
{
    LoopbackHttpServer server;
    bool allowed = true;
    ConsentHttpClient client(std::make_shared<NetworkDiagnosticsHttpClient>(), [&] { return allowed; });
    DiagnosticsHttpRequest request{server.url().resolved(QUrl("/api/1/envelope/")), {}, "x"};
    EXPECT_EQ(syncAwait(client.send(request)), 200);
    allowed = false;
    try {
        syncAwait(client.send(request));
        ADD_FAILURE() << "sent without consent";
    } catch (const DiagnosticsHttpError& e) {
        EXPECT_STREQ(e.what(), "Diagnostic consent withdrawn");
    }
    allowed = true;
    client.close();
    EXPECT_THROW(syncAwait(client.send(request)), DiagnosticsHttpError);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DiagnosticsServiceTest, SendsSanitisedReportsOnlyWithConsent)
{
    qCritical("before consent: ann@example.org");
    fireAndForget(failingWork(), "background step");
    vc.clock.advance(Millis(10));
    EXPECT_TRUE(server.requests().empty());

    g_seenByPrevious.clear();
    g_testPrevious = qInstallMessageHandler(recordingHandler);
    vc.clock.run(service.setEnabled(true));
    vc.clock.run(service.setEnabled(true)); // a second switch-on changes nothing
    qCritical("toolkit error for ann@example.org");
    fireAndForget(failingWork(), "background step");
    vc.clock.advance(Millis(10));

    EXPECT_TRUE(g_seenByPrevious.contains("toolkit error for ann@example.org")) << "the earlier handler still runs";
    ASSERT_EQ(server.requests().size(), 2u);
    const RecordedRequest& first = server.requests()[0];
    EXPECT_EQ(first.target, "/api/42/envelope/");
    EXPECT_EQ(first.header("content-type"), "application/x-sentry-envelope");
    EXPECT_TRUE(first.header("x-sentry-auth").contains("sentry_key=public-key-1"));
    for (const RecordedRequest& r : server.requests()) {
        EXPECT_FALSE(r.body.contains("ann")) << r.body.toStdString();
        EXPECT_FALSE(r.body.contains("secret.txt"));
    }
    const std::vector<Json> events = receivedEvents(server);
    const std::set<std::string> allowedKeys = {"event_id", "timestamp", "platform", "level", "release",
                                               "environment", "sdk", "exception", "message", "extra"};
    for (const Json& event : events) {
        for (auto it = event.begin(); it != event.end(); ++it)
            EXPECT_TRUE(allowedKeys.count(it.key())) << it.key();
        EXPECT_EQ(event["exception"]["values"][0]["value"], "Exception details omitted for privacy");
        EXPECT_EQ(event["release"], "quorvane-tests@" QUORVANE_VERSION "+" + std::to_string(QUORVANE_BUILD_NUMBER));
    }
    EXPECT_EQ(events[0]["exception"]["values"][0]["type"], "QtCriticalMessage");
    EXPECT_EQ(events[1]["exception"]["values"][0]["type"], "std::exception");

    // Withdrawn while an event waits in the queue: nothing leaves.
    server.clearRequests();
    qCritical("queued when the consent goes");
    auto off = service.setEnabled(false);
    vc.clock.run(std::move(off));
    qCritical("after withdrawal");
    vc.clock.advance(Millis(10));
    EXPECT_TRUE(server.requests().empty());
    g_seenByPrevious.clear();
    qCritical("handled by the earlier handler again");
    EXPECT_EQ(g_seenByPrevious, QStringList{"handled by the earlier handler again"});
    qInstallMessageHandler(g_testPrevious);
}

TEST_F(DiagnosticsServiceTest, SummarisesFramePerformanceOncePerMinute)
{
    vc.clock.run(service.setEnabled(true));
    const FrameTiming frame{0, 2000, 2000, 5000}; // 2 ms painting, 3 ms the rest
    for (int second = 0; second < 60; ++second) {
        service.onFrameTimings({frame, frame});
        vc.clock.advance(Millis(999));
    }
    settle();
    EXPECT_TRUE(server.requests().empty()) << "59.94 s: no whole minute yet";
    vc.clock.advance(Millis(60));
    service.onFrameTimings({frame});
    settle();
    ASSERT_EQ(server.requests().size(), 1u);
    const Json event = receivedEvents(server).at(0);
    EXPECT_EQ(event["message"]["formatted"], "Qt Widgets frame performance");
    EXPECT_EQ(event["extra"]["frameCount"], 121);
    EXPECT_DOUBLE_EQ(event["extra"]["averageBuildMs"].get<double>(), 2.0);
    EXPECT_DOUBLE_EQ(event["extra"]["averageRasterMs"].get<double>(), 3.0);
    EXPECT_EQ(event["level"], "info");

    vc.clock.advance(Millis(61000));
    service.onFrameTimings({});
    settle();
    EXPECT_EQ(server.requests().size(), 1u) << "a window without frames sends nothing";
}

TEST_F(DiagnosticsServiceTest, AFailedSwitchOnLeavesDiagnosticsOff)
{
    dsn = QStringLiteral("https://reports.example.com/no-key");
    EXPECT_THROW(vc.clock.run(service.setEnabled(true)), std::invalid_argument);
    EXPECT_FALSE(service.enabled());
    qCritical("not reported");
    service.onFrameTimings({FrameTiming{0, 1, 1, 2}});
    vc.clock.advance(Millis(61000));
    service.onFrameTimings({FrameTiming{0, 1, 1, 2}});
    settle();
    EXPECT_TRUE(server.requests().empty());

    dsn = QStringLiteral("http://k@127.0.0.1:%1/1").arg(server.url().port());
    EXPECT_NO_THROW(vc.clock.run(service.setEnabled(true))) << "the next switch-on tries again";
    EXPECT_TRUE(service.enabled());
}

// A deployment without a crash-report address: the switch succeeds, nothing is hooked or sent.
TEST_F(DiagnosticsServiceTest, NoCrashReportAddressSwitchesOnToNothing)
{
    for (const char* unset : {"", "  "}) {
        dsn = QString::fromLatin1(unset);
        EXPECT_NO_THROW(vc.clock.run(service.setEnabled(true)));
        qCritical("not reported");
        service.onFrameTimings({FrameTiming{0, 1, 1, 2}});
        vc.clock.advance(Millis(61000));
        service.onFrameTimings({FrameTiming{0, 1, 1, 2}});
        settle();
        EXPECT_TRUE(server.requests().empty());
        EXPECT_NO_THROW(vc.clock.run(service.setEnabled(false)));
    }
}

namespace {
class PaintingWidget : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::darkCyan);
    }
};
} // namespace

TEST(FrameTimingMonitor, TimesTopLevelRepaintsWithoutPaintingTwice)
{
    std::vector<FrameTiming> frames;
    PaintingWidget window;
    window.resize(200, 120);
    auto* child = new PaintingWidget;
    child->setParent(&window);
    child->setGeometry(10, 10, 50, 50);
    window.show();
    QCoreApplication::processEvents();
    FrameTimingMonitor monitor([&](const std::vector<FrameTiming>& batch) { frames.insert(frames.end(), batch.begin(), batch.end()); });
    const int windowPaints = window.paints;
    const int childPaints = child->paints;
    window.update();
    processEventsUntil([&frames] { return !frames.empty(); }, QDeadlineTimer(10000));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(window.paints, windowPaints + 1) << "each paint event reaches the widget once";
    EXPECT_EQ(child->paints, childPaints + 1);
    const FrameTiming& f = frames[0];
    EXPECT_LE(f.buildStartUs, f.buildFinishUs);
    EXPECT_EQ(f.buildFinishUs, f.rasterStartUs);
    EXPECT_LE(f.rasterStartUs, f.rasterFinishUs);
}
