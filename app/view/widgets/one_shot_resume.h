#pragma once
// Resumes a suspended coroutine from whichever of several signals comes first: the first
// call cuts every tracked connection, then resumes; later calls do nothing. Copies share
// one state, so the copies handed to QObject::connect are the same resumer.
#include <coroutine>
#include <memory>
#include <vector>

#include <QMetaObject>

class OneShotResume {
public:
    explicit OneShotResume(std::coroutine_handle<> handle);

    // A connection to cut once the coroutine is resumed.
    void track(QMetaObject::Connection connection);
    void operator()() const;

private:
    struct State {
        std::coroutine_handle<> handle;
        bool resumed = false;
        std::vector<QMetaObject::Connection> connections;
    };
    std::shared_ptr<State> _state;
};
