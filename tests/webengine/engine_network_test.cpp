// The engine as the pack pages start it, and a page of its own with none of the pack
// page's guards (no request filter, no script, a loopback address of its own): the
// engine's switches alone keep it off the network, WebRTC included.
#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QWebEnginePage>
#include <QWidget>

#include "support/sync_await.h"
#include "view/pages/script/pack_web_page.h"

namespace {
// Where the page's traffic would arrive: UDP for STUN, TCP for TURN and everything else.
// Each counts what arrived apart from its own marker.
class Listeners {
public:
    Listeners()
    {
        EXPECT_TRUE(udp.bind(QHostAddress::LocalHost, 0));
        EXPECT_TRUE(tcp.listen(QHostAddress::LocalHost));
        QObject::connect(&udp, &QUdpSocket::readyRead, &context, [this] {
            while (udp.hasPendingDatagrams()) {
                if (udp.receiveDatagram().data() == "marker")
                    markerDatagram = true;
                else
                    ++datagrams;
            }
        });
        QObject::connect(&tcp, &QTcpServer::newConnection, &context, [this] {
            while (QTcpSocket* socket = tcp.nextPendingConnection()) {
                if (socket->peerPort() == markerPort)
                    markerConnection = true;
                else
                    ++connections;
                socket->abort();
                socket->deleteLater();
            }
        });
    }
    // What was sent to the listeners before their own marker has arrived once it has.
    bool flush()
    {
        QUdpSocket sender;
        sender.writeDatagram(QByteArrayLiteral("marker"), QHostAddress::LocalHost, udp.localPort());
        QTcpSocket marker;
        marker.bind(QHostAddress::LocalHost, 0);
        markerPort = marker.localPort();
        marker.connectToHost(QHostAddress::LocalHost, tcp.serverPort());
        return processEventsUntil([this] { return markerDatagram && markerConnection; }, QDeadlineTimer(60000));
    }

    QObject context;
    QUdpSocket udp;
    QTcpServer tcp;
    int datagrams = 0;
    int connections = 0;
    quint16 markerPort = 0;
    bool markerDatagram = false;
    bool markerConnection = false;
};

// Set in a process of this program that runs the page under switches given by the one
// that started it.
constexpr const char* kGivenSwitches = "QUORVANE_ENGINE_GIVEN_SWITCHES";

TEST(EngineNetworkTest, APageWithoutThePackGuardsReachesNothing)
{
    Listeners listeners;
    QWidget window;
    // Switches given to the program are kept, but one that would take the engine's proxy
    // away is not.
    if (!qEnvironmentVariableIsSet(kGivenSwitches)) {
        const QByteArray given = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", given + " --no-proxy-server");
    }
    // The pack page starts the engine, with its switches.
    const std::unique_ptr<PackWebPage> packPage(PackWebPage::create(&window));
    QWebEnginePage page;
    QString title;
    QObject::connect(&page, &QWebEnginePage::titleChanged, &window, [&](const QString& text) { title = text; });
    // WebRTC against STUN (UDP) and TURN (TCP); fetch, a WebSocket, an image and a
    // preconnect; the title says when all have run their course (ICE gathering complete,
    // or the page's own limit of 10 s).
    const QString html = QStringLiteral(R"(<!doctype html><link rel="preconnect" href="http://127.0.0.1:%2/"><body><script>
var udpPort = %1, tcpPort = %2, base = 'http://127.0.0.1:' + tcpPort;
function gathered() {
  return new Promise(function (resolve) {
    var peer = new RTCPeerConnection({ iceServers: [{ urls: 'stun:127.0.0.1:' + udpPort },
      { urls: 'turn:127.0.0.1:' + tcpPort + '?transport=tcp', username: 'u', credential: 'p' }] });
    function finish(note) { try { peer.close(); } catch (e) { } resolve(note); }
    peer.onicegatheringstatechange = function () { if (peer.iceGatheringState === 'complete') finish('gathered'); };
    setTimeout(function () { finish('limit'); }, 10000);
    peer.createDataChannel('x');
    peer.createOffer().then(function (offer) { return peer.setLocalDescription(offer); });
  });
}
var socket = new Promise(function (resolve) {
  var ws = new WebSocket('ws://127.0.0.1:' + tcpPort + '/socket');
  ws.onopen = ws.onerror = ws.onclose = function () { resolve(); };
});
var image = new Promise(function (resolve) {
  var img = new Image();
  img.onload = img.onerror = function () { resolve(); };
  img.src = base + '/image.png';
});
Promise.all([gathered(), fetch(base + '/fetch').catch(function () { }), socket, image]).then(function (notes) {
  document.title = 'done ' + notes[0];
});
</script></body>)")
                             .arg(listeners.udp.localPort())
                             .arg(listeners.tcp.serverPort());
    page.setHtml(html, QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(listeners.tcp.serverPort())));
    ASSERT_TRUE(processEventsUntil([&] { return title.startsWith(QLatin1String("done")); }, QDeadlineTimer(120000)));
    ASSERT_TRUE(listeners.flush());
    EXPECT_EQ(listeners.datagrams, 0);
    EXPECT_EQ(listeners.connections, 0);
}

// The engine reads its switches once, as it starts: each spelling runs the case above in a
// process of its own, the switches in QTWEBENGINE_CHROMIUM_FLAGS or, when that is unset,
// after --webEngineArgs among the program's arguments.
struct GivenSwitches {
    const char* flags;
    QStringList arguments;
};

TEST(EngineNetworkTest, NoSpellingOfTheSwitchesGivesThePageTheNetwork)
{
    if (qEnvironmentVariableIsSet(kGivenSwitches))
        GTEST_SKIP() << "runs in the starting process only";
    const QString pac = QStringLiteral(
        "data:application/x-ns-proxy-autoconfig,function%20FindProxyForURL(u,h){return%20'DIRECT';}");
    const QString engine = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS");
    const std::vector<GivenSwitches> cases = {
        {"--no-proxy-server", {}},
        {"-no-proxy-server", {}},
        {"\"--no-proxy-server\"", {}},
        {"\"-no-proxy-server\"", {}},
        {"\" --no-proxy-server\"", {}},
        {"--no-proxy-server=1", {}},
        {"-proxy-auto-detect", {}},
        {"--proxy-server=direct://", {}},
        {"--proxy-bypass-list=*", {}},
        {"-proxy-bypass-list=*", {}},
        // Every word after a lone "--" is no switch: ours must come before it.
        {"-- --x", {}},
        {nullptr, {QStringLiteral("--webEngineArgs"), QStringLiteral("-no-proxy-server")}},
        {nullptr, {QStringLiteral("--WEBENGINEARGS"), QStringLiteral("\"--no-proxy-server\"")}},
        {nullptr, {QStringLiteral("--webEngineArgs"), QStringLiteral("-proxy-pac-url=") + pac}},
    };
    // A few at a time: each starts an engine of its own.
    constexpr std::size_t kAtOnce = 3;
    for (std::size_t first = 0; first < cases.size(); first += kAtOnce) {
        std::vector<std::unique_ptr<QProcess>> runs;
        for (std::size_t i = first; i < std::min(cases.size(), first + kAtOnce); ++i) {
            const GivenSwitches& given = cases[i];
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(kGivenSwitches), QStringLiteral("1"));
            QStringList arguments = {QStringLiteral("--tests-of=engine_network_test"),
                                     QStringLiteral("--gtest_filter=EngineNetworkTest.APageWithoutThePackGuardsReachesNothing")};
            if (given.flags) {
                environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), engine + QLatin1Char(' ') + QLatin1String(given.flags));
            } else {
                environment.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
                arguments += given.arguments;
                arguments += engine.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            }
            auto run = std::make_unique<QProcess>();
            run->setProcessEnvironment(environment);
            run->setProcessChannelMode(QProcess::MergedChannels);
            run->start(QCoreApplication::applicationFilePath(), arguments);
            runs.push_back(std::move(run));
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            QProcess& run = *runs[i];
            const GivenSwitches& given = cases[first + i];
            const std::string spelling = given.flags ? given.flags : given.arguments.join(QLatin1Char(' ')).toStdString();
            ASSERT_TRUE(run.waitForFinished(600000)) << spelling;
            const QByteArray output = run.readAll();
            EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << spelling;
            EXPECT_EQ(run.exitCode(), 0) << spelling << "\n" << output.toStdString();
            EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << spelling << "\n" << output.toStdString();
        }
    }
}
} // namespace
