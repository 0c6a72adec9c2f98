#pragma once
// A request body that can be read once only: a sequential device that Qt Network may not
// buffer (DoNotBufferUploadDataAttribute). When a connection closes before the answer,
// Qt cannot rewind it and ends the reply with ContentReSendError instead of sending the
// request a second time.
#include <QByteArray>
#include <QIODevice>

class OneWayBody final : public QIODevice {
public:
    explicit OneWayBody(QByteArray bytes, QObject* parent = nullptr);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override { return bytesAvailable() == 0; }
    // Never rewound: this refusal is what keeps Qt from sending the request again.
    bool seek(qint64) override { return false; }
    bool reset() override { return false; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray _bytes;
    qint64 _taken = 0;
};
