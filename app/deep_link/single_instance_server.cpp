#include "deep_link/single_instance_server.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLockFile>
#include <QThread>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTimer>

#include "deep_link/single_instance_protocol.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcSingleInstance, "quorvane.single_instance")

namespace {
std::vector<std::string> toStd(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

// Only the user who runs this instance may hand it links.
bool peerIsSameUser(QLocalSocket* socket)
{
#if defined(__linux__)
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
#else
    Q_UNUSED(socket);
    return true; // the socket's own access rights keep other users out
#endif
}
} // namespace

SingleInstanceServer::SingleInstanceServer(QObject* parent) : QObject(parent) {}

SingleInstanceServer::~SingleInstanceServer()
{
    if (_server)
        _server->close();
}

QString SingleInstanceServer::socketPath() const { return QString::fromStdString(single_instance::socketPath()); }

bool SingleInstanceServer::listen()
{
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    _server->setMaxPendingConnections(8);
    return _server->listen(socketPath());
}

SingleInstanceServer::StartResult SingleInstanceServer::start(const QStringList& arguments)
{
    // The lock decides who runs: a socket alone cannot, since binding replaces the file.
    // QLockFile notices a lock whose owner process has died and takes it over.
    const QString lockPath = QString::fromStdString(single_instance::lockPath());
    if (socketPath().isEmpty() || lockPath.isEmpty()) {
        qCWarning(lcSingleInstance) << "no folder of the user's own for the instance lock; running without hand-off";
        return StartResult::failed;
    }
    _lock = std::make_unique<QLockFile>(lockPath);
    _lock->setStaleLockTime(0);
    if (!_lock->tryLock(0)) {
        if (_lock->error() != QLockFile::LockFailedError) {
            qCWarning(lcSingleInstance) << "cannot create the instance lock; running without hand-off";
            return StartResult::failed;
        }
        // The running instance may still be starting: give its socket a moment.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            if (single_instance::handOff(toStd(arguments)))
                return StartResult::handedOff;
            if (_lock->tryLock(0))
                break; // it ended meanwhile: this launch takes over
            QThread::msleep(100);
        }
        if (!_lock->isLocked())
            return StartResult::failed;
    }
    if (!_server) {
        _server = new QLocalServer(this);
        connect(_server, &QLocalServer::newConnection, this, &SingleInstanceServer::onNewConnection);
    }
    // Holding the lock, any socket file left is a crashed instance's.
    QLocalServer::removeServer(socketPath());
    if (listen())
        return StartResult::listening;
    qCWarning(lcSingleInstance) << "cannot listen for later launches:" << _server->errorString();
    return StartResult::failed;
}

void SingleInstanceServer::onNewConnection()
{
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket)) {
            qCWarning(lcSingleInstance) << "hand-off from another user refused";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // A peer that never finishes its message is dropped.
        QTimer::singleShot(2000, socket, [socket] { socket->abort(); });
        readFrom(socket);
    }
}

void SingleInstanceServer::readFrom(QLocalSocket* socket)
{
    const QByteArray head = socket->peek(single_instance::kHeaderSize);
    if (head.size() < static_cast<qsizetype>(single_instance::kHeaderSize))
        return;
    const auto total = single_instance::expectedMessageSize(head.toStdString());
    if (!total) {
        qCWarning(lcSingleInstance) << "ignored a hand-off message that is not ours or too large";
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < static_cast<qint64>(*total))
        return;
    const QByteArray message = socket->read(static_cast<qint64>(*total));
    const auto arguments = single_instance::decodeMessage(message.toStdString());
    if (!arguments) {
        socket->abort();
        return;
    }
    const char ack = static_cast<char>(single_instance::kAck);
    socket->write(&ack, 1);
    socket->flush();
    socket->disconnectFromServer();
    QStringList list;
    for (const auto& a : *arguments)
        list << QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()));
    Q_EMIT argumentsReceived(list);
}
