#pragma once
// Opens a store's database on the SQLite worker with the store's opening job (the open
// and its first reads). When the job finds the file damaged or of another schema, that
// file goes aside (SetAsideFiles), with its journal and the given companions, and the job
// runs once more on a new file: a bad file costs the user a notice, not the store. Any
// other failure (busy, locked, cannot be created) passes on with the file untouched.
#include <exception>
#include <functional>
#include <optional>

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "core/set_aside_files.h"
#include "core/sqlite_error.h"
#include "core/sqlite_worker.h"

template<typename T>
QCoro::Task<T> openOrSetAside(QString path, std::function<T()> openJob, QStringList companions = {})
{
    std::optional<SetAsideFile::Reason> reason;
    std::exception_ptr failure;
    try {
        co_return co_await SqliteWorker::instance().run<T>(openJob);
    } catch (const SqliteError& error) {
        // The job's connection is closed by now: it went with the job's frame on the worker.
        if (error.fileFault() == SqliteFileFault::damaged)
            reason = SetAsideFile::Reason::damaged;
        else if (error.fileFault() == SqliteFileFault::foreign)
            reason = error.newerVersion() ? SetAsideFile::Reason::newer : SetAsideFile::Reason::foreign;
        failure = std::current_exception();
    }
    if (!reason)
        std::rethrow_exception(failure);
    companions << path + QStringLiteral("-journal") << path + QStringLiteral("-wal") << path + QStringLiteral("-shm");
    SetAsideFiles::instance().setAside(path, *reason, companions);
    co_return co_await SqliteWorker::instance().run<T>(std::move(openJob));
}
