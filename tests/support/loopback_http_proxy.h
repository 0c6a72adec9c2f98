#pragma once
// An HTTP proxy on 127.0.0.1 for client tests: it tunnels CONNECT requests and forwards
// absolute-form ones ("GET http://host:port/..."), and records the request line of each.
// Every host name it is asked for stands for 127.0.0.1 (the port as asked), so the test's
// servers answer for any name. It can ask for credentials (Basic) with a 407, as a company
// proxy does, on the same connection. Runs on the test's event loop.
#include <memory>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

class LoopbackHttpProxy : public QObject {
    Q_OBJECT
public:
    LoopbackHttpProxy();
    ~LoopbackHttpProxy() override;

    // http://127.0.0.1:<port>
    QUrl url() const;
    // "CONNECT host:443 HTTP/1.1", "GET http://host/path HTTP/1.1", in arrival order.
    const std::vector<QByteArray>& requestLines() const { return _lines; }
    void clear() { _lines.clear(); }
    // Refuses every request without these credentials with a 407; how many it refused.
    void requireCredentials(const QByteArray& user, const QByteArray& password) { _credentials = user + ':' + password; }
    int refusals() const { return _refusals; }

private:
    void onNewConnection();
    void onClientData(QTcpSocket* client);

    std::unique_ptr<QTcpServer> _server;
    std::vector<QByteArray> _lines;
    QByteArray _credentials;
    int _refusals = 0;
};
