#pragma once
// The running instance's side of the hand-off: listens on the user's socket and reports
// the arguments of every later launch. Garbage and oversized messages are dropped.
#include <QObject>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLockFile;
class QLocalSocket;

class SingleInstanceServer : public QObject {
    Q_OBJECT
public:
    enum class StartResult { listening, handedOff, failed };

    explicit SingleInstanceServer(QObject* parent = nullptr);
    ~SingleInstanceServer() override;

    // Becomes the one running instance and listens on the user's socket. When another
    // instance runs (it holds the instance lock), hands it the arguments instead
    // (handedOff: this launch should end). A socket and lock left behind by a crashed
    // instance are taken over.
    StartResult start(const QStringList& arguments);
    QString socketPath() const;

Q_SIGNALS:
    // The arguments of a later launch (UTF-8 texts, program name excluded).
    void argumentsReceived(const QStringList& arguments);

private:
    void onNewConnection();
    void readFrom(QLocalSocket* socket);
    bool listen();

    QLocalServer* _server = nullptr;
    std::unique_ptr<QLockFile> _lock;
};
