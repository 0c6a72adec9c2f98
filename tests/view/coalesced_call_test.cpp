#include <gtest/gtest.h>

#include <QObject>
#include <QTest>

#include "view/coalesced_call.h"

namespace {
// The owner of a call, as a view holds its own.
struct Owner : QObject {
    int calls = 0;
    CoalescedCall call{this, [this] { ++calls; }};
};

// Waits until what was posted before has run: a marker posted now runs after it.
bool nextTurns()
{
    QObject context;
    bool reached = false;
    QMetaObject::invokeMethod(&context, [&reached] { reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&reached] { return reached; }, 10000);
}
} // namespace

TEST(CoalescedCall, ManyRequestsOfOneTurnMakeOneCallAndALaterRequestAnother)
{
    Owner owner;
    for (int i = 0; i < 5; ++i)
        owner.call.schedule();
    EXPECT_TRUE(owner.call.pending());
    EXPECT_EQ(owner.calls, 0) << "not before the next turn";
    ASSERT_TRUE(nextTurns());
    EXPECT_EQ(owner.calls, 1);
    EXPECT_FALSE(owner.call.pending());

    owner.call.schedule();
    ASSERT_TRUE(nextTurns());
    EXPECT_EQ(owner.calls, 2);
}

TEST(CoalescedCall, CancelledOrOwnerGoneNothingRuns)
{
    Owner cancelled;
    cancelled.call.schedule();
    cancelled.call.cancel();
    ASSERT_TRUE(nextTurns());
    EXPECT_EQ(cancelled.calls, 0);

    // Scheduled again after a cancel: one call, not two.
    cancelled.call.schedule();
    cancelled.call.cancel();
    cancelled.call.schedule();
    ASSERT_TRUE(nextTurns());
    EXPECT_EQ(cancelled.calls, 1);

    int goneCalls = 0;
    {
        QObject gone;
        CoalescedCall call(&gone, [&goneCalls] { ++goneCalls; });
        call.schedule();
    }
    ASSERT_TRUE(nextTurns());  // a call that outlived its owner would run on freed memory (ASan)
    EXPECT_EQ(goneCalls, 0);
}
