/*
 * Wakes a waiting coroutine once, cutting the connections tracked so far before control goes back
 * into it.
 */
#include "view/widgets/one_shot_resume.h"

#include <QObject>

OneShotResume::OneShotResume(std::coroutine_handle<> handle) : _state(std::make_shared<State>())
{
    _state->handle = handle;
}

void OneShotResume::track(QMetaObject::Connection connection) { _state->connections.push_back(std::move(connection)); }

void OneShotResume::operator()() const
{
    if (_state->resumed)
        return;
    // Set first, because the resumed coroutine runs inside this call and may emit a signal again.
    _state->resumed = true;
    for (const QMetaObject::Connection& connection : _state->connections)
        QObject::disconnect(connection);
    _state->handle.resume();
}
