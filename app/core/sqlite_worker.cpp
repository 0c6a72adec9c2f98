#include "core/sqlite_worker.h"

#include <QCoreApplication>
#include <QMetaObject>

SqliteWorker& SqliteWorker::instance()
{
    // Never destroyed: services that live until the process ends still hand it their
    // databases from their own destructors.
    static SqliteWorker* worker = new SqliteWorker;
    return *worker;
}

SqliteWorker::~SqliteWorker()
{
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    if (_thread.joinable())
        _thread.join();
}

void SqliteWorker::post(std::function<void()> fn)
{
    {
        std::lock_guard lock(_mutex);
        ++_jobsStarted;
        _jobs.push_back(std::move(fn));
        // Started at the first database use, never before.
        if (!_thread.joinable())
            _thread = std::thread([this] { loop(); });
    }
    _wake.notify_one();
}

void SqliteWorker::loop()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
            if (_jobs.empty())
                return; // stopping and nothing left
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        job();
    }
}

void SqliteWorker::resumeOnUiLoop(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return; // the process is shutting down; nobody waits any more
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}
