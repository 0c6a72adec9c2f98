#pragma once
// The one background thread that does all SQLite work of the application (the telemetry
// buffer and the run-record store). Jobs run one at a time in the order they were given;
// the caller awaits the result on the UI loop:
//
//     auto job = [db, record] { ... };   // named: never a lambda inside a co_await expression
//     qint64 id = co_await SqliteWorker::instance().run<qint64>(std::move(job));
//
// A job touches nothing but its own captures and the SqliteDatabase it was handed.
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "core/background_work.h"

class SqliteWorker {
public:
    static SqliteWorker& instance();
    ~SqliteWorker();
    SqliteWorker(const SqliteWorker&) = delete;
    SqliteWorker& operator=(const SqliteWorker&) = delete;

    // Runs job on the worker thread and resumes the caller on the UI loop with its
    // result or its exception.
    template<typename T>
    QCoro::Task<T> run(std::function<T()> job)
    {
        co_return co_await JobAwaiter<T>(*this, std::move(job));
    }

    // Hands an object to the worker to be destroyed there (a database closes on the thread
    // that used it). Not awaited.
    template<typename T>
    void dispose(std::shared_ptr<T> object)
    {
        post([object = std::move(object)]() mutable { object.reset(); });
    }

    // Jobs started so far (tests use it to see that an operation issued no statement).
    quint64 jobsStarted() const { return _jobsStarted; }

private:
    SqliteWorker() = default;
    void post(std::function<void()> fn);
    void loop();
    static void resumeOnUiLoop(std::function<void()> fn);

    template<typename T>
    class JobAwaiter {
        using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
        struct State {
            std::optional<Stored> value;
            std::exception_ptr error;
            std::coroutine_handle<> handle;
            bool abandoned = false; // the awaiting frame is gone (UI thread only)
        };

    public:
        JobAwaiter(SqliteWorker& worker, std::function<T()> job)
            : _worker(worker), _job(std::move(job)), _state(std::make_shared<State>())
        {
        }
        ~JobAwaiter() { _state->abandoned = true; }
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            _state->handle = handle;
            auto work = std::make_shared<BackgroundWork::Scope>();
            _worker.post([state = _state, job = std::move(_job), work]() mutable {
                try {
                    if constexpr (std::is_void_v<T>) {
                        job();
                        state->value = true;
                    } else {
                        state->value.emplace(job());
                    }
                } catch (...) {
                    state->error = std::current_exception();
                }
                resumeOnUiLoop([state, work] {
                    if (!state->abandoned)
                        state->handle.resume();
                    work->release();
                });
            });
        }
        T await_resume()
        {
            if (_state->error)
                std::rethrow_exception(_state->error);
            if constexpr (!std::is_void_v<T>)
                return std::move(*_state->value);
        }

    private:
        SqliteWorker& _worker;
        std::function<T()> _job;
        std::shared_ptr<State> _state;
    };

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _jobs;
    bool _stopping = false;
    std::thread _thread;
    quint64 _jobsStarted = 0;
};
