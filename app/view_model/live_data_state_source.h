#pragma once
// Where a view model learns whether the values it shows are live: the device model's state
// and its changes. The process passes BmsModel's; tests their own or none (always live).
#include <functional>

#include <QMetaObject>

#include "model/bms_model/live_data_state.h"

class BmsModel;
class QObject;

struct LiveDataStateSource {
    std::function<LiveDataState()> current;
    // Connects a handler of every change for the life of receiver.
    std::function<QMetaObject::Connection(QObject* receiver, std::function<void(LiveDataState)> handler)> subscribe;

    static LiveDataStateSource of(BmsModel& model);
    // The state now; live without a source.
    LiveDataState now() const { return current ? current() : LiveDataState::live; }
    QMetaObject::Connection connect(QObject* receiver, std::function<void(LiveDataState)> handler) const
    {
        return subscribe ? subscribe(receiver, std::move(handler)) : QMetaObject::Connection();
    }
};
