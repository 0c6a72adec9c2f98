#include "view/coalesced_call.h"

#include <QTimer>

CoalescedCall::CoalescedCall(QObject* owner, std::function<void()> call) : _owner(owner), _call(std::move(call)) {}

void CoalescedCall::schedule()
{
    if (_pending)
        return;
    _pending = true;
    // The owner is the timer's context: nothing runs once it is gone.
    QTimer::singleShot(0, _owner, [this] {
        if (!_pending)
            return;
        _pending = false;
        _call();
    });
}
