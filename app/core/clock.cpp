#include "core/clock.h"

#include <QCoreApplication>
#include <QThread>

#include <QElapsedTimer>
#include <QObject>
#include <QTimerEvent>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace {
Clock* g_installedClock = nullptr;

// All wake-ups of one thread as plain timer ids on one object: a sleep costs no timer
// object, connection or deferred delete of its own. Timer ids are unique in the process,
// so a cancel that reaches another thread's dispatcher finds nothing and does nothing.
class TimerDispatcher final : public QObject {
public:
    static TimerDispatcher* forThisThread()
    {
        if (!t_dispatcher) {
            t_dispatcher = std::make_unique<TimerDispatcher>();
            // Objects that outlive the application (process-wide singletons) may cancel
            // their timers at exit: by then the thread's timers are gone with it, and a
            // cancel must find no dispatcher rather than one without an event loop.
            if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
                qAddPostRoutine([] { t_dispatcher.reset(); });
        }
        return t_dispatcher.get();
    }
    static TimerDispatcher* existingForThisThread() { return t_dispatcher.get(); }

    // 0 when the thread has no event loop to run timers (as QObject::startTimer).
    int add(int ms, std::shared_ptr<TimerState> state, std::function<void()> fn)
    {
        const int id = startTimer(ms, Qt::PreciseTimer);
        if (id != 0)
            _entries.push_back(Entry{id, std::move(state), std::move(fn), {}, nullptr});
        return id;
    }
    // A sleeping coroutine: *slot holds the id until the wake-up fires.
    int addWake(int ms, std::coroutine_handle<> handle, int* slot)
    {
        const int id = startTimer(ms, Qt::PreciseTimer);
        if (id != 0)
            _entries.push_back(Entry{id, nullptr, {}, handle, slot});
        return id;
    }

    void remove(int id)
    {
        if (take(id))
            killTimer(id);
    }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        const int id = event->timerId();
        std::optional<Entry> entry = take(id);
        // Killed before the callback runs: the callback may start a timer that reuses the id.
        killTimer(id);
        if (!entry)
            return;
        if (entry->slot) {
            *entry->slot = 0;
            entry->handle.resume();
            return;
        }
        if (!entry->state->active)
            return;
        entry->state->active = false;
        entry->fn();
    }

private:
    // A scheduled callback (state and fn) or a sleeping coroutine (handle and slot).
    struct Entry {
        int id;
        std::shared_ptr<TimerState> state;
        std::function<void()> fn;
        std::coroutine_handle<> handle;
        int* slot;
    };

    std::optional<Entry> take(int id)
    {
        // A handful of wake-ups are pending at a time: a short scan beats a hash.
        for (auto it = _entries.begin(); it != _entries.end(); ++it) {
            if (it->id != id)
                continue;
            Entry entry = std::move(*it);
            if (&*it != &_entries.back())
                *it = std::move(_entries.back());
            _entries.pop_back();
            return entry;
        }
        return std::nullopt;
    }

    std::vector<Entry> _entries;
    static thread_local std::unique_ptr<TimerDispatcher> t_dispatcher;
};

thread_local std::unique_ptr<TimerDispatcher> TimerDispatcher::t_dispatcher;

SystemClock& systemClock()
{
    static SystemClock clock;
    return clock;
}
} // namespace

Clock& Clock::instance() { return g_installedClock ? *g_installedClock : systemClock(); }

void Clock::setInstance(Clock* clock) { g_installedClock = clock; }

QDateTime SystemClock::nowUtc() const { return QDateTime::currentDateTimeUtc(); }

qint64 SystemClock::steadyMs() const
{
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

TimerHandle SystemClock::schedule(Millis delay, std::function<void()> fn)
{
    TimerDispatcher* dispatcher = TimerDispatcher::forThisThread();
    auto state = std::make_shared<TimerState>();
    const int ms = static_cast<int>(std::clamp<qint64>(delay.count(), 0, std::numeric_limits<int>::max()));
    const int id = dispatcher->add(ms, state, std::move(fn));
    if (id != 0)
        state->cancel = [id] {
            if (TimerDispatcher* owner = TimerDispatcher::existingForThisThread())
                owner->remove(id);
        };
    return TimerHandle(state);
}

void SystemClock::scheduleWake(Wake& wake, Millis delay, std::coroutine_handle<> handle)
{
    const int ms = static_cast<int>(std::clamp<qint64>(delay.count(), 0, std::numeric_limits<int>::max()));
    wake.timerId = TimerDispatcher::forThisThread()->addWake(ms, handle, &wake.timerId);
}

void SystemClock::cancelWake(Wake& wake)
{
    if (wake.timerId == 0)
        return;
    if (TimerDispatcher* owner = TimerDispatcher::existingForThisThread())
        owner->remove(std::exchange(wake.timerId, 0));
}
