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
    // The same, but the coroutine resumes from the event loop. For QObject::destroyed: it
    // fires while the widget's owners are being torn down, when their QPointers do not
    // read null yet; by the time the loop runs, the owners are gone and say so.
    void later() const;

private:
    // Marks the resumer used and cuts the connections; false when it was used already.
    bool claim() const;

    struct State {
        std::coroutine_handle<> handle;
        bool resumed = false;
        std::vector<QMetaObject::Connection> connections;
    };
    std::shared_ptr<State> _state;
};
