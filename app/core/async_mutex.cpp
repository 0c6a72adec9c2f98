#include "core/async_mutex.h"

#include <QCoreApplication>
#include <QMetaObject>

void AsyncMutex::release()
{
    if (_waiters.empty()) {
        _locked = false;
        return;
    }
    // Ownership passes to the first waiter now; it runs on the next event-loop turn.
    auto next = _waiters.front();
    _waiters.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}
