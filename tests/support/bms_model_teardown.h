#pragma once
// Ends a test's device model: stops it and waits out the task it was running (in virtual
// time when the test runs on the virtual clock), so that no frame of that task is left
// suspended on the clock when the test's transport and clock go.
#include "core/clock.h"
#include "model/bms_model/bms_model.h"
#include "support/sync_await.h"
#include "support/virtual_clock.h"

inline void stopAndWaitOut(BmsModel& model)
{
    if (auto* virtualClock = dynamic_cast<VirtualClock*>(&Clock::instance()))
        virtualClock->run(model.deinitAndWait());
    else
        syncAwait(model.deinitAndWait());
}
