#pragma once
// Runs one long job on a thread of its own and resumes the awaiting coroutine on the UI
// loop with the job's result, or rethrows its exception there. The job may report its
// progress (0 to 1) from its thread; a report reaches the UI loop only when it moved on by
// a step, and only while the coroutine still waits, so a fast job cannot flood the loop.
// The job holds a BackgroundWork::Scope: virtual-time tests let it finish before they move
// time on.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>
#include <qcoro/qcorotask.h>

#include "core/async_one_shot.h"
#include "core/background_work.h"

class BackgroundJob {
public:
    using Progress = std::function<void(double fraction)>;
    template<typename T>
    using Job = std::function<T(const Progress& report)>;

    // The job's data must be its own (copies or snapshots): it runs beside the UI loop.
    template<typename T>
    static QCoro::Task<T> run(Job<T> job, Progress onProgress = {}, int steps = 100)
    {
        auto relay = std::make_shared<Relay>();
        relay->onProgress = std::move(onProgress);
        relay->steps = std::max(steps, 1);
        // Reports that arrive after the coroutine is gone (or has its result) are dropped.
        const Unsubscribe unsubscribe{relay};
        // The result is handed over by pointer: the one-shot gives each waiter a copy of
        // what it holds, and a job's result may be a large tree.
        AsyncOneShot<std::shared_ptr<T>> shot;
        auto scope = std::make_shared<BackgroundWork::Scope>();
        std::thread([shot, scope, relay, job = std::move(job)]() mutable {
            const Progress report = [relay](double fraction) { relay->report(fraction); };
            std::optional<T> value;
            std::exception_ptr error;
            try {
                value.emplace(job(report));
            } catch (...) {
                error = std::current_exception();
            }
            postToUiLoop([shot, scope, value = std::move(value), error]() mutable {
                if (error)
                    shot.fail(error);
                else
                    shot.resolve(std::make_shared<T>(std::move(*value)));
                scope->release();
            });
        }).detach();
        const std::shared_ptr<T> result = *co_await shot.wait();
        co_return std::move(*result);
    }

private:
    struct Relay : std::enable_shared_from_this<Relay> {
        Progress onProgress;     // UI loop only
        bool listening = true;   // UI loop only
        int steps = 100;
        std::atomic<int> lastStep{-1};  // the job's thread only

        void report(double fraction)
        {
            if (!std::isfinite(fraction))
                return;
            const int step = int(std::clamp(fraction, 0.0, 1.0) * steps);
            if (step == lastStep.exchange(step))
                return;
            postToUiLoop([self = shared_from_this(), fraction = double(step) / steps] {
                if (self->listening && self->onProgress)
                    self->onProgress(fraction);
            });
        }
    };
    struct Unsubscribe {
        std::shared_ptr<Relay> relay;
        ~Unsubscribe() { relay->listening = false; }
    };

    static void postToUiLoop(std::function<void()> fn)
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (app)  // else the process is shutting down and nobody waits any more
            QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    }
};
