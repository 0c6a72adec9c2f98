#include "core/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {
Clock* g_installed = nullptr;

SystemClock& systemClock()
{
    static SystemClock clock;
    return clock;
}
} // namespace

Clock& Clock::instance() { return g_installed ? *g_installed : systemClock(); }

void Clock::setInstance(Clock* clock) { g_installed = clock; }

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
    // QTimer::singleShot cannot be cancelled, so each wake-up owns a small timer object.
    auto state = std::make_shared<TimerState>();
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, state, fn = std::move(fn)] {
        timer->deleteLater();
        if (!state->active)
            return;
        state->active = false;
        fn();
    });
    QPointer<QTimer> guard(timer);
    state->cancel = [guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    };
    timer->start(static_cast<int>(std::clamp<qint64>(delay.count(), 0, std::numeric_limits<int>::max())));
    return TimerHandle(state);
}
