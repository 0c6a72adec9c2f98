#include "support/virtual_clock.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QThread>

#include "core/background_work.h"
#include "support/loopback_http_server.h"

VirtualClock::VirtualClock() : _wallBase(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC)) {}

VirtualClock::~VirtualClock()
{
    for (auto& [key, entry] : _queue)
        entry.state->active = false;
}

QDateTime VirtualClock::nowUtc() const { return _wallBase.addMSecs(_nowMs - _wallBaseMs); }

TimerHandle VirtualClock::schedule(Millis delay, std::function<void()> fn)
{
    auto state = std::make_shared<TimerState>();
    const auto key = std::make_pair(_nowMs + std::max<qint64>(0, delay.count()), _seq++);
    _queue.emplace(key, Entry{state, std::move(fn)});
    std::weak_ptr<TimerState> weak = state;
    state->cancel = [this, key] { _queue.erase(key); };
    return TimerHandle(state);
}

std::size_t VirtualClock::pendingCount() const { return _queue.size(); }

namespace {
// Work whose answer can still come: everything in flight but the requests a test server holds
// on purpose, which only a virtual time-out can end.
bool backgroundWorkCanReturn() { return BackgroundWork::pending() > LoopbackHttpServer::heldRequests(); }
}

void VirtualClock::drainEvents()
{
    // Work on other threads (SQLite jobs, network exchanges) takes real time; virtual time
    // stands still until it has come back, however long a busy machine takes. The bound is
    // only a last resort for a peer that hangs by mistake.
    QDeadlineTimer deadline(120000);
    do {
        // Such work ends on this thread, in an event that its worker posts.
        processEventsUntil([] { return !backgroundWorkCanReturn(); }, deadline);
        // Posted events can post more; a few rounds settle everything queued for "now".
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            auto* dispatcher = QThread::currentThread()->eventDispatcher();
            if (!dispatcher)
                break;
        }
    } while (backgroundWorkCanReturn() && !deadline.hasExpired());
}

bool VirtualClock::runNextDue(qint64 limitMs)
{
    if (_queue.empty())
        return false;
    auto it = _queue.begin();
    if (it->first.first > limitMs)
        return false;
    _nowMs = std::max(_nowMs, it->first.first);
    Entry entry = std::move(it->second);
    _queue.erase(it);
    entry.state->active = false;
    entry.fn();
    return true;
}

void VirtualClock::advance(Millis d)
{
    const qint64 target = _nowMs + d.count();
    drainEvents();
    while (runNextDue(target))
        drainEvents();
    _nowMs = target;
    drainEvents();
}

bool VirtualClock::advanceUntil(const std::function<bool()>& pred, Millis limit)
{
    const qint64 end = _nowMs + limit.count();
    drainEvents();
    while (!pred()) {
        if (!runNextDue(end)) {
            // Nothing scheduled before the limit: the state cannot change any more.
            drainEvents();
            if (pred())
                return true;
            _nowMs = end;
            return pred();
        }
        drainEvents();
    }
    return true;
}
