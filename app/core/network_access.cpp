#include "core/network_access.h"

#include <QCoreApplication>
#include <QNetworkProxyFactory>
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

NetworkAccess::NetworkAccess() : _manager(new QNetworkAccessManager)
{
    // Process-wide; the pack host's own client asks the same factory.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    _manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    registry().push_back(this);
}

NetworkAccess::~NetworkAccess()
{
    std::erase(registry(), this);
    delete _manager.data();
}

void NetworkAccess::abortReplies()
{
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
