/*
 * Runs request contexts, timed operations and parameter checks through their success and failure
 * paths. The asynchronous tests use a virtual clock, so a wait passes only when a test moves or
 * runs that clock. A test starts a task, lets a cancel or a time limit end it, and hostFailure
 * hands back the error that came out, so code and message can be compared. The rig keeps a session
 * next to the child context its operation was last given, which lets a test look at both after the
 * task has ended. The parameter tests call the checking functions directly with parsed JSON.
 */
#include <gtest/gtest.h>

#include "model/bms_script/pack_request_context.h"
#include "support/virtual_clock.h"

namespace {

// Never ends unless its context is cancelled (then it ends with the context's error).
QCoro::Task<int> untilCancelled(PackRequestContext context)
{
    // The callback captures a copy of this one-shot, yet its fail() must wake the wait below, so
    // the copies have to share one state.
    AsyncOneShot<int> never;
    // The error given here is no PackHostException, so hostFailure would let it through. The tests
    // that expect TIMEOUT or SESSION_EXPIRED thus also show that the error of the context wins
    // over that of the operation.
    auto remover = context.onCancel([never]() mutable { never.fail(std::make_exception_ptr(std::runtime_error("stopped"))); });
    auto value = co_await never.wait();
    co_return *value;
}

QCoro::Task<int> after(Millis delay, int value)
{
    co_await sleepFor(delay);
    co_return value;
}

// Runs the task to its end on the virtual clock and returns the host error it threw. Another
// exception type passes through and fails the test. A task that succeeds records a failure, and
// the placeholder error only lets the caller carry on.
template<typename T>
PackHostException hostFailure(VirtualClock& clock, QCoro::Task<T> task)
{
    try {
        clock.run(std::move(task));
    } catch (const PackHostException& error) {
        return error;
    }
    ADD_FAILURE() << "the task did not fail with a host error";
    return {QString(), QString()};
}

} // namespace

TEST(PackRequestContext, CancelRunsEachCallbackOnceInOrderAndKeepsTheFirstError)
{
    PackRequestContext context(QStringLiteral("s1"));
    std::vector<int> ran;
    context.onCancel([&] { ran.push_back(1); });
    // This is the one remover that is kept. The removers of the other callbacks are dropped at
    // once, and 1 and 3 still run, so dropping a remover does not unregister its callback.
    auto removed = context.onCancel([&] { ran.push_back(2); });
    // It stands between 1 and 3 on purpose: 3 can only appear if cancel() goes on after the
    // exception, and the exception must not leave cancel() either.
    context.onCancel([&] { throw std::runtime_error("a failing callback stops nobody"); });
    context.onCancel([&] { ran.push_back(3); });
    removed();
    removed(); // twice is harmless

    context.cancel();
    context.cancel(PackHostException(QStringLiteral("CANCELLED"), QStringLiteral("late")));
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    EXPECT_FALSE(context.active());
    EXPECT_EQ(context.cancelError().code(), QStringLiteral("SESSION_EXPIRED"));
    EXPECT_STREQ(context.cancelError().what(), "SESSION_EXPIRED: Pack session has ended.");

    int late = 0;
    auto noop = context.onCancel([&] { ++late; });
    EXPECT_EQ(late, 1); // runs at once on a cancelled context, exactly once
    noop();
    EXPECT_EQ(late, 1);

    // The same rule with the errors swapped: the explicit one comes first and the default second,
    // so the order decides and not the kind of error.
    PackRequestContext other(QStringLiteral("s2"));
    other.cancel(PackHostException(QStringLiteral("CANCELLED"), QStringLiteral("Stopped by the user.")));
    other.cancel();
    EXPECT_EQ(other.cancelError().code(), QStringLiteral("CANCELLED"));
    try {
        other.checkActive();
        FAIL();
    } catch (const PackHostException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Stopped by the user."));
    }
}

TEST(PackRequestContext, WaitEndsWithTheCancellersErrorAndDropsTheLateResult)
{
    ScopedVirtualClock vc;
    PackRequestContext context(QStringLiteral("s1"));
    EXPECT_EQ(vc.clock.run(context.wait(after(Millis(10), 7))), 7);

    // A QCoro task starts when it is called, so the inner sleep counts from here. The cancel at
    // 100 ms comes 900 ms before the value 8 would.
    auto pending = context.wait(after(Millis(1000), 8));
    vc.clock.advance(Millis(100));
    context.cancel(PackHostException(QStringLiteral("CONSENT_REQUIRED"), QStringLiteral("Connection consent was withdrawn.")));
    EXPECT_EQ(hostFailure(vc.clock, std::move(pending)).code(), QStringLiteral("CONSENT_REQUIRED"));
    vc.clock.advance(Millis(2000)); // the late result arrives and goes nowhere

    EXPECT_EQ(hostFailure(vc.clock, context.wait(after(Millis(1), 9))).code(), QStringLiteral("CONSENT_REQUIRED"));
    vc.clock.advance(Millis(10)); // the operation refused its wait still ends
}

// A session, and an operation that runs until its context ends and shows that context.
struct TimedOperationRig {
    // Declared first so that the clock is in place before the session and is destroyed after the
    // other members.
    ScopedVirtualClock vc;
    PackRequestContext session{QStringLiteral("s1")};
    std::optional<PackRequestContext> seen;
    // The lambda holds the address of the rig, so a rig must not be copied or moved once built.
    std::function<QCoro::Task<int>(PackRequestContext)> operation = [this](PackRequestContext child) {
        // The stored copy later reports the cancel of the child, because copies of a context share
        // their state. It stays empty until the operation has been called.
        seen = child;
        return untilCancelled(child);
    };
};

TEST(PackRequestContext, TimedOperationFailsWithTimeoutAndCancelsItsChild)
{
    TimedOperationRig rig;
    // The names bind by position, so a change in the order of the rig's members changes what they
    // refer to.
    auto& [vc, session, seen, operation] = rig;
    const qint64 start = vc.clock.steadyMs();
    const auto error = hostFailure(vc.clock, runPackTimedOperation(operation, session, Millis(100)));
    EXPECT_EQ(error.code(), QStringLiteral("TIMEOUT"));
    EXPECT_EQ(error.message(), QStringLiteral("Host operation timed out."));
    EXPECT_EQ(vc.clock.steadyMs() - start, 100);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->sessionId(), QStringLiteral("s1"));
    EXPECT_FALSE(seen->active());
    // The time limit cancels the child alone, and the next call can use the same session.
    EXPECT_TRUE(session.active());

    auto quick = [](PackRequestContext) { return after(Millis(10), 5); };
    EXPECT_EQ(vc.clock.run(runPackTimedOperation(quick, session, Millis(100))), 5);
}

TEST(PackRequestContext, EndingTheSessionEndsATimedOperationWithTheSessionsError)
{
    TimedOperationRig rig;
    auto& [vc, session, seen, operation] = rig;
    auto pending = runPackTimedOperation(operation, session, Millis(10000));
    vc.clock.advance(Millis(50));
    session.cancel();
    EXPECT_EQ(hostFailure(vc.clock, std::move(pending)).code(), QStringLiteral("SESSION_EXPIRED"));
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->active());
    // With a limit of 10 ms a TIMEOUT would be possible here, so the session's code shows that its
    // end is noticed first.
    EXPECT_EQ(hostFailure(vc.clock, runPackTimedOperation(operation, session, Millis(10))).code(),
              QStringLiteral("SESSION_EXPIRED"));
}

TEST(PackParameters, IntegersTimeoutsAndExpectedDevice)
{
    struct Case {
        const char* json;
        std::optional<qint64> fallback;
        std::optional<qint64> expected; // none: refused
    };
    // A whole number written as 5.0 passes, while 11 and -1 lie just outside 0 to 10. A null
    // counts as absent and takes the fallback. The last value is 2^64-1, too large for qint64, and
    // must be refused instead of wrapping.
    const Case cases[] = {
        {R"({"n": 5})", std::nullopt, 5},
        {R"({"n": 5.0})", std::nullopt, 5},
        {R"({"n": 5.5})", std::nullopt, std::nullopt},
        {R"({"n": "5"})", std::nullopt, std::nullopt},
        {R"({"n": true})", std::nullopt, std::nullopt},
        {R"({"n": 11})", std::nullopt, std::nullopt},
        {R"({"n": -1})", std::nullopt, std::nullopt},
        {R"({})", std::nullopt, std::nullopt},
        {R"({})", 3, 3},
        {R"({"n": null})", 4, 4},
        {R"({"n": 18446744073709551615})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const Json parameters = Json::parse(c.json);
        if (c.expected) {
            EXPECT_EQ(packIntParameter(parameters, "n", 0, 10, c.fallback), *c.expected);
            continue;
        }
        try {
            packIntParameter(parameters, "n", 0, 10, c.fallback);
            ADD_FAILURE() << "accepted";
        } catch (const PackHostException& error) {
            EXPECT_EQ(error.code(), QStringLiteral("INVALID_ARGUMENT"));
            EXPECT_EQ(error.message(), QStringLiteral("n must be an integer from 0 to 10."));
        }
    }

    // Without timeoutMs the result is 15000 ms or the default given by the caller. A sent value
    // may reach 30000, while 0 and 30001 are refused.
    EXPECT_EQ(packTimeout(Json::object()), Millis(15000));
    EXPECT_EQ(packTimeout(Json::object(), 30000), Millis(30000));
    EXPECT_EQ(packTimeout(Json::parse(R"({"timeoutMs": 30000})")), Millis(30000));
    EXPECT_THROW(packTimeout(Json::parse(R"({"timeoutMs": 0})")), PackHostException);
    EXPECT_THROW(packTimeout(Json::parse(R"({"timeoutMs": 30001})")), PackHostException);

    const QString device = QStringLiteral("GC_CAN1|250k");
    EXPECT_NO_THROW(packCheckExpectedDevice(Json::object(), device));
    EXPECT_NO_THROW(packCheckExpectedDevice(Json::parse(R"({"expectedDeviceId": null})"), device));
    EXPECT_NO_THROW(packCheckExpectedDevice(Json{{"expectedDeviceId", device.toStdString()}}, device));
    // Only a well-formed identifier that differs gives CONNECTION_CHANGED. The 1025-character text
    // differs from the device too, so its INVALID_ARGUMENT shows that the form is checked before
    // the comparison.
    const std::pair<Json, const char*> refused[] = {
        {Json{{"expectedDeviceId", "GC_CAN2|250k"}}, "CONNECTION_CHANGED"},
        {Json{{"expectedDeviceId", ""}}, "INVALID_ARGUMENT"},
        {Json{{"expectedDeviceId", std::string(1025, 'x')}}, "INVALID_ARGUMENT"},
        {Json{{"expectedDeviceId", 7}}, "INVALID_ARGUMENT"},
        {Json{{"expectedDeviceId", Json::array()}}, "INVALID_ARGUMENT"},
    };
    for (const auto& [parameters, code] : refused) {
        try {
            packCheckExpectedDevice(parameters, device);
            ADD_FAILURE() << parameters.dump();
        } catch (const PackHostException& error) {
            EXPECT_EQ(error.code(), QString::fromUtf8(code)) << parameters.dump();
        }
    }
}
