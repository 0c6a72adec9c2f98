#pragma once
// A test's end waits out the work it started, in virtual time when the test runs on the
// virtual clock, so that no frame of it is left suspended when the test's transports,
// fakes and clock go.
#include <QTest>

#include "core/clock.h"
#include "core/fire_and_forget.h"
#include "model/bms_model/bms_model.h"
#include "support/sync_await.h"
#include "support/virtual_clock.h"

// Stops the device model and waits for the task it was running to end.
inline void stopAndWaitOut(BmsModel& model)
{
    if (auto* virtualClock = dynamic_cast<VirtualClock*>(&Clock::instance()))
        virtualClock->run(model.deinitAndWait());
    else
        syncAwait(model.deinitAndWait());
}

// Waits until no detached work (a connect, a disconnect, a search the test left running)
// is in flight; false when some still is after the limit.
inline bool waitOutDetachedWork(Millis limit = Millis(60000))
{
    const auto settled = [] { return detachedWorkInFlight() == 0; };
    if (auto* virtualClock = dynamic_cast<VirtualClock*>(&Clock::instance()))
        return virtualClock->advanceUntil(settled, limit);
    return QTest::qWaitFor(settled, int(limit.count()));
}
