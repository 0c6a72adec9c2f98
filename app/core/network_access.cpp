#include "core/network_access.h"

#include <QCoreApplication>
#include <QNetworkReply>

#include <algorithm>
#include <vector>

#include "core/fire_and_forget.h"

namespace {
// Made and used on the main thread only, as the clients are.
std::vector<NetworkAccess*>& registry()
{
    static std::vector<NetworkAccess*> all;
    return all;
}
} // namespace

NetworkAccess::NetworkAccess() : _manager(new QNetworkAccessManager) { registry().push_back(this); }

NetworkAccess::~NetworkAccess()
{
    std::erase(registry(), this);
    delete _manager.data();
}

NetworkAccess::Exchange::Exchange(NetworkAccess& access, std::function<void()> abort)
    : _access(access), _abort(std::move(abort))
{
    _access._exchanges.push_back(this);
}

NetworkAccess::Exchange::~Exchange() { std::erase(_access._exchanges, this); }

void NetworkAccess::abortReplies()
{
    // An abort may end another exchange's frame, and with it that exchange.
    const std::vector<Exchange*> exchanges = _exchanges;
    for (Exchange* exchange : exchanges)
        if (std::find(_exchanges.begin(), _exchanges.end(), exchange) != _exchanges.end())
            exchange->_abort();
    if (!_manager)
        return;
    QList<QPointer<QNetworkReply>> replies;
    for (QNetworkReply* reply : _manager->findChildren<QNetworkReply*>())
        replies << reply;
    for (const QPointer<QNetworkReply>& reply : replies)
        if (reply && !reply->isFinished())
            reply->abort();
}

void NetworkAccess::closeAll(std::chrono::milliseconds limit)
{
    // An abort resumes the frame that waits on the reply, and the frame hands the reply to
    // deleteLater on its way out: the aborts first, then those frames and deletions, then the
    // managers.
    for (NetworkAccess* access : registry())
        access->abortReplies();
    settleDetachedWork(limit);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (NetworkAccess* access : registry())
        delete access->_manager.data();
}
