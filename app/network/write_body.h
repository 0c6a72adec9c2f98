#pragma once
// The body of a state-changing request. Qt Network sends a request again, unasked, when its
// connection fails before the answer, and rewinds the body for that. This body lets itself
// be rewound for one more sending only when nothing of the first can have been acted on:
// - it went out on a connection kept open from an earlier exchange: one that a NAT or
//   firewall dropped while idle fails at its first read and never reached the peer;
// - or it went to an http proxy holding credentials, whose 407 Qt answers by sending the
//   request again (the proxy forwards nothing before).
// Any other rewind is refused and Qt ends the reply with ContentReSendError. Qt does not
// tell a connection that died at the first read from one cut inside the head of its answer;
// both count as the first (a kept connection whose peer cut the head may take the write
// twice).
#include <functional>

#include <QByteArray>
#include <QIODevice>

class WriteBody final : public QIODevice {
public:
    // keptConnection tells, when Qt first asks to rewind, whether the first sending went on
    // a connection kept from before.
    WriteBody(QByteArray bytes, bool viaHttpProxy, std::function<bool()> keptConnection, QObject* parent = nullptr);

    // Qt opened a connection or sent the request for this reply: after a rewind for the
    // proxy, the second sending is under way.
    void sendingUnderway()
    {
        if (_sending == Sending::againThroughProxy)
            _againUnderway = true;
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override { return bytesAvailable() == 0; }
    bool seek(qint64) override { return false; }
    bool reset() override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    enum class Sending { first, again, againThroughProxy, spent };

    QByteArray _bytes;
    qint64 _taken = 0;
    bool _viaHttpProxy;
    std::function<bool()> _keptConnection;
    Sending _sending = Sending::first;
    bool _againUnderway = false; // the second sending has begun
};
