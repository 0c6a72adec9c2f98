#pragma once
// Holds an HTTP answer to a size while it arrives: a declared length or a body that grows
// past the limit aborts the reply (it then finishes with OperationCanceledError), so a
// peer can never make the client buffer more than that. exceeded() tells the abort apart.
#include <memory>

#include <QMetaObject>
#include <QtGlobal>

class QNetworkReply;

class ReplySizeCap {
public:
    ReplySizeCap(QNetworkReply* reply, qint64 limit);
    ~ReplySizeCap();
    ReplySizeCap(const ReplySizeCap&) = delete;
    ReplySizeCap& operator=(const ReplySizeCap&) = delete;

    bool exceeded() const { return *_exceeded; }

private:
    std::shared_ptr<bool> _exceeded = std::make_shared<bool>(false);
    QMetaObject::Connection _onHead;
    QMetaObject::Connection _onData;
};
