// The running instance's reader of hand-off messages, on a real local socket: the bytes a
// later launch (or any program of the user's) sends, in pieces of any size. Beyond "no
// crash": the launch's arguments are reported, and acknowledged, exactly when the bytes
// begin with a whole message of the protocol, and they are that message's arguments;
// anything else is dropped unreported.
#include <cstddef>
#include <cstdint>
#include <string>

#include <QEventLoop>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <fuzzer/FuzzedDataProvider.h>

#include "deep_link/single_instance_protocol.h"
#include "deep_link/single_instance_server.h"
#include "fuzz_support.h"

namespace {
struct Instance {
    Instance()
    {
        // A folder of this run's own for the socket and its lock.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        fuzz::require(server.start({}) == SingleInstanceServer::StartResult::listening, "the instance listens");
        QObject::connect(&server, &SingleInstanceServer::argumentsReceived,
                         [this](const QStringList& arguments) { received.push_back(arguments); });
    }
    QTemporaryDir runtime;
    SingleInstanceServer server;
    std::vector<QStringList> received;
};

// Runs the event loop until the socket has news or the time is up.
void waitForNews(QLocalSocket& socket, int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QLocalSocket::readyRead, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    if (socket.state() == QLocalSocket::ConnectedState && socket.bytesAvailable() == 0)
        loop.exec();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    static Instance* const instance = new Instance();
    instance->received.clear();
    FuzzedDataProvider input(data, size);
    std::vector<std::size_t> cuts;
    for (int pieces = input.ConsumeIntegralInRange(0, 3); pieces > 0; --pieces)
        cuts.push_back(input.ConsumeIntegralInRange<std::size_t>(0, 64));
    const std::string bytes = input.ConsumeRemainingBytesAsString();

    // What the protocol makes of the bytes.
    std::optional<std::vector<std::string>> expected;
    if (const auto total = single_instance::expectedMessageSize(bytes.substr(0, single_instance::kHeaderSize));
        total && *total <= bytes.size() && bytes.size() >= single_instance::kHeaderSize)
        expected = single_instance::decodeMessage(bytes.substr(0, *total));

    QLocalSocket socket;
    socket.connectToServer(instance->server.socketPath());
    fuzz::require(socket.waitForConnected(5000), "the instance takes the connection");
    // The answer is taken as it comes, and nothing more is sent once the instance has taken a
    // message: it answers and hangs up, and writing into the closed connection would drop the
    // answer before it is read.
    QByteArray answer;
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        if (!instance->received.empty())
            break;
        const std::size_t length = std::min(cut, bytes.size() - at);
        socket.write(bytes.data() + at, qint64(length));
        socket.waitForBytesWritten(5000);
        at += length;
        waitForNews(socket, 1); // the instance reads what came so far
        answer += socket.readAll();
    }
    if (instance->received.empty()) {
        socket.write(bytes.data() + at, qint64(bytes.size() - at));
        socket.waitForBytesWritten(5000);
    }
    // A whole message is answered at once; for the rest the instance waits or drops it.
    if (answer.isEmpty())
        waitForNews(socket, expected ? 5000 : 20);
    answer += socket.readAll();
    socket.abort();

    if (expected) {
        QStringList arguments;
        for (const std::string& a : *expected)
            arguments << QString::fromUtf8(a.data(), qsizetype(a.size()));
        fuzz::require(answer == QByteArray(1, char(single_instance::kAck)), "a whole message is acknowledged");
        fuzz::require(instance->received.size() == 1 && instance->received[0] == arguments,
                      "a whole message's arguments are reported");
    } else {
        fuzz::require(answer.isEmpty() && instance->received.empty(), "anything else is dropped unreported");
    }
    return 0;
}
