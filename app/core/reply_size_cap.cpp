#include "core/reply_size_cap.h"

#include <QNetworkReply>

ReplySizeCap::ReplySizeCap(QNetworkReply* reply, qint64 limit)
{
    const auto check = [reply, limit, exceeded = _exceeded] {
        if (*exceeded)
            return;
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (reply->bytesAvailable() > limit || (declared.isValid() && declared.toLongLong() > limit)) {
            *exceeded = true;
            reply->abort();
        }
    };
    _onHead = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    _onData = QObject::connect(reply, &QNetworkReply::readyRead, reply, check);
    check();
}

ReplySizeCap::~ReplySizeCap()
{
    QObject::disconnect(_onHead);
    QObject::disconnect(_onData);
}
