#pragma once
// A call made once at the next turn of the event loop, however often it is asked for until
// then: the many notifications of one turn cost one rebuild. The call dies with its owner.
#include <functional>

class QObject;

class CoalescedCall {
public:
    CoalescedCall(QObject* owner, std::function<void()> call);
    CoalescedCall(const CoalescedCall&) = delete;
    CoalescedCall& operator=(const CoalescedCall&) = delete;

    void schedule();
    // Drops the scheduled call: the caller makes it now itself.
    void cancel() { _pending = false; }
    bool pending() const { return _pending; }

private:
    QObject* _owner;
    std::function<void()> _call;
    bool _pending = false;
};
