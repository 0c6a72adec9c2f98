#include "core/one_shot_resume.h"

#include <QCoreApplication>
#include <QObject>

OneShotResume::OneShotResume(std::coroutine_handle<> handle) : _state(std::make_shared<State>())
{
    _state->handle = handle;
}

void OneShotResume::track(QMetaObject::Connection connection) { _state->connections.push_back(std::move(connection)); }

bool OneShotResume::claim() const
{
    if (_state->resumed)
        return false;
    _state->resumed = true;
    for (const QMetaObject::Connection& connection : _state->connections)
        QObject::disconnect(connection);
    return true;
}

void OneShotResume::operator()() const
{
    if (claim())
        _state->handle.resume();
}

void OneShotResume::later() const
{
    if (!claim())
        return;
    const std::coroutine_handle<> handle = _state->handle;
    QCoreApplication* loop = QCoreApplication::instance();
    if (!loop) {
        handle.resume(); // no event loop left to wait for
        return;
    }
    QMetaObject::invokeMethod(loop, [handle] { handle.resume(); }, Qt::QueuedConnection);
}
