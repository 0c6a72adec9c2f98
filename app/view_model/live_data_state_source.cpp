/*
 * Builds the source from two closures that hold the device model by reference, so the model must
 * outlive the source.
 */
#include "view_model/live_data_state_source.h"

#include "model/bms_model/bms_model.h"

LiveDataStateSource LiveDataStateSource::of(BmsModel& model)
{
    return {.current = [&model] { return model.liveDataState(); },
            .subscribe = [&model](QObject* receiver, std::function<void(LiveDataState)> handler) {
                return QObject::connect(&model, &BmsModel::liveDataStateChanged, receiver, std::move(handler));
            }};
}
