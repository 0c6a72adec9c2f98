#pragma once
// An HTTP proxy on 127.0.0.1 for client tests: it tunnels CONNECT requests and forwards
// absolute-form ones ("GET http://host:port/..."), and records the request line of each.
// Every host name it is asked for stands for 127.0.0.1 (the port as asked), so the test's
// servers answer for any name. Runs on the test's event loop.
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

private:
    void onNewConnection();
    void onClientData(QTcpSocket* client);

    std::unique_ptr<QTcpServer> _server;
    std::vector<QByteArray> _lines;
};
