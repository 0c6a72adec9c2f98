/*
 * Drives a BmsTaskScheduler through submit, run and cancel, and compares what a caller sees
 * (update stream and outcome) with what the log sink receives. A test writes its task body as a
 * coroutine lambda; submit() wraps it in a ScriptedTask, and runNext() lets the virtual clock
 * carry it to its end. To cancel in the middle, a test starts scheduler.runNext() itself, advances
 * the clock part of the way, cancels, and then runs the kept coroutine out. The records, the run
 * counter and the clock are shared by these steps through the fixture.
 */
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QRegularExpression>

#include "bms_simulator.h"
#include "model/bms_model/task/bms_task_scheduler.h"
#include "sim_loopback_communication.h"
#include "support/virtual_clock.h"

namespace {

using Body = std::function<QCoro::Task<int>(TaskReporter<int>)>;

int g_resultsBuilt = 0; // how often an operation record's result was built

// A task whose body the test writes; it counts its runs.
class ScriptedTask final : public TaskBase<int, int> {
public:
    // The counter is kept by reference and must outlive the task; the fixture passes its own
    // member.
    ScriptedTask(BaseCommunication& communication, Body body, int& runs)
        : TaskBase(communication), _body(std::move(body)), _runs(runs)
    {
    }
    QCoro::Task<int> run(TaskReporter<int> reporter) override
    {
        // Counted before the body starts, so a body that throws still counts as a run.
        ++_runs;
        // The closure stays in _body while the coroutine is suspended. A lambda coroutine reads
        // its captures through the closure object, so they would dangle if the closure died at the
        // first co_await.
        co_return co_await _body(std::move(reporter));
    }
    Json getTaskParameters() const override { return Json{{"address", 16}}; }
    // A null pointer gives an object, {"value": null}. The cancelled and failed records checked
    // below hold a plain null as their result, so that null does not come from this method.
    Json getTaskResult(const int* result) const override
    {
        ++g_resultsBuilt;
        return Json{{"value", result ? Json(*result) : Json()}};
    }

private:
    Body _body;
    int& _runs;
};

struct LoggedRecord {
    QString type;
    Json record;
    QString operation;
};

class SchedulerTest : public ::testing::Test {
protected:
    SchedulerTest() : transport(sim)
    {
        // The arguments are references, so they are copied to be compared after the call is over.
        scheduler.setOperationLogSink([this](const QString& type, const Json& record, const QString& op) {
            records.push_back({type, record, op});
        });
    }

    // Hands the task over to the scheduler and queues it; the body does not start until a
    // runNext().
    TaskHandle<int, int> submit(const QString& name, Body body, SubmitOptions<int> options = {})
    {
        return scheduler.submit(name, std::make_unique<ScriptedTask>(transport, std::move(body), runs),
                                std::move(options));
    }

    // Each update as its data, or -1 for the updates without data.
    TaskUpdateStream<int>::Subscription watch(const TaskHandle<int, int>& handle, std::vector<int>& seen)
    {
        // Because -1 stands for missing data, a scripted body should not emit -1 itself. The
        // vector is held by reference, so declare it before the subscription that fills it.
        return handle.updates().subscribe([&seen](const TaskUpdate<int>& u) { seen.push_back(u.data.value_or(-1)); });
    }

    // Returns when the scheduler's coroutine has finished, with virtual time moved over the sleeps
    // of the body. A test that has to act while the body sleeps needs scheduler.runNext() and a
    // manual advance instead.
    void runNext() { vc.clock.run(scheduler.runNext()); }

    template<typename T>
    T await(const SharedFuture<T>& future)
    {
        // The future goes in as a parameter and not as a capture, so its copy lives in the
        // coroutine frame and does not depend on the temporary lambda.
        return vc.clock.run([](SharedFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(future));
    }

    // Members are built in this order and destroyed in reverse: the virtual clock is in place
    // before the others are created, and sim exists before transport is constructed from it.
    ScopedVirtualClock vc;
    BmsSimulator sim;
    SimLoopbackCommunication transport;
    BmsTaskScheduler scheduler;
    std::vector<LoggedRecord> records;
    int runs = 0;
};

// The body ignores its reporter, so it does not notice a cancel during the wait and still returns
// its value. AResultAfterCancellationIsDiscarded depends on that.
Body returning(int value, Millis wait = Millis(0))
{
    return [value, wait](TaskReporter<int>) -> QCoro::Task<int> {
        co_await sleepFor(wait);
        co_return value;
    };
}

} // namespace

TEST_F(SchedulerTest, PublishesQueuedRunningProgressAndEndedInOrder)
{
    std::vector<std::string> order;
    auto handle = submit("  ramRead.test  ",
                         [&order](TaskReporter<int> reporter) -> QCoro::Task<int> {
                             reporter.emit(1);
                             co_await sleepFor(Millis(50));
                             reporter.emit(2);
                             order.push_back("body");
                             co_return 42;
                         },
                         {true, [&order](const int& v) { order.push_back("onSuccess " + std::to_string(v)); }});
    std::vector<int> seen;
    auto sub = watch(handle, seen);
    // The queued update travels through the event loop, so nothing is seen until the events are
    // drained.
    VirtualClock::drainEvents();
    EXPECT_EQ(seen, std::vector<int>{-1}) << "the queued update comes after submit returned";
    EXPECT_EQ(runs, 0) << "nothing starts before the scheduler runs it";

    runNext();
    // In order: queued (-1), running (-1), the emitted 1 and 2, ended (-1).
    EXPECT_EQ(seen, (std::vector<int>{-1, -1, 1, 2, -1}));
    EXPECT_TRUE(handle.updates().isClosed());
    auto outcome = await(handle.outcome());
    EXPECT_EQ(outcome.state, TaskExecutionState::succeeded);
    EXPECT_EQ(outcome.result, 42);
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(order, (std::vector<std::string>{"body", "onSuccess 42"}));

    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, "SimLoopbackCommunication");
    EXPECT_EQ(records[0].operation, "ramRead.test") << "the name is recorded trimmed";
    // Comparing the dumped text checks the order of the keys as well as their values, and also
    // that a success has no "failure" key.
    Json expected = Json::object();
    expected["requestId"] = handle.requestId().toStdString();
    expected["parameters"] = Json{{"address", 16}};
    expected["result"] = Json{{"value", 42}};
    expected["status"] = "completed";
    EXPECT_EQ(records[0].record.dump(), expected.dump());
    EXPECT_FALSE(scheduler.isRunning());
}

TEST_F(SchedulerTest, RefusesAnEmptyOperationName)
{
    // The second name is empty only after trimming, yet the error has to carry the three spaces as
    // they were given.
    for (const char* name : {"", "   "}) {
        try {
            submit(name, returning(1));
            FAIL() << "accepted '" << name << "'";
        } catch (const TaskArgumentError& error) {
            EXPECT_EQ(error.name(), "operation");
            EXPECT_EQ(error.message(), "Must not be empty");
            EXPECT_EQ(error.invalidValue(), name);
        }
    }
    EXPECT_FALSE(scheduler.hasPending());
    // A refused submission uses up no request number.
    EXPECT_EQ(scheduler.requestCounter(), 0u);
}

TEST_F(SchedulerTest, RequestIdsCarryTimeAndCounter)
{
    auto a = submit("a", returning(1));
    auto b = submit("b", returning(2)); // same virtual microsecond
    QRegularExpression form(QStringLiteral("^bms-(\\d+)-(\\d+)$"));
    auto ma = form.match(a.requestId());
    auto mb = form.match(b.requestId());
    ASSERT_TRUE(ma.hasMatch()) << a.requestId().toStdString();
    ASSERT_TRUE(mb.hasMatch()) << b.requestId().toStdString();
    EXPECT_EQ(ma.captured(1), mb.captured(1));
    // The first number is the clock in microseconds, here the milliseconds since the epoch times
    // 1000. Virtual time stands still between the two submits, so the counter alone tells the ids
    // apart.
    EXPECT_EQ(ma.captured(1).toLongLong(), Clock::instance().nowUtc().toMSecsSinceEpoch() * 1000);
    EXPECT_EQ(ma.captured(2), "0");
    EXPECT_EQ(mb.captured(2), "1");
}

TEST_F(SchedulerTest, CancelWhileQueuedEndsAtOnceAndNeverRuns)
{
    auto handle = submit("queued.cancel", returning(1));
    std::vector<int> seen;
    auto sub = watch(handle, seen);
    VirtualClock::drainEvents();
    // Unlike the queued update, the ended one arrives during cancel() itself: there is no second
    // drain before the check.
    handle.cancel();
    EXPECT_TRUE(handle.outcome().isReady()) << "cancel completes the outcome at once";
    EXPECT_TRUE(handle.outcome().value().isCancelled());
    EXPECT_EQ(seen, (std::vector<int>{-1, -1})) << "queued, then ended";
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].record["status"], "cancelled");
    EXPECT_TRUE(records[0].record["result"].is_null());
    EXPECT_FALSE(records[0].record.contains("failure"));

    // The cancelled entry is passed over: its body does not start and no second record is written.
    runNext();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(records.size(), 1u);

    // Cancelled in the same turn as the submit: the ended update only.
    auto early = submit("queued.cancelEarly", returning(1));
    std::vector<int> earlySeen;
    auto earlySub = watch(early, earlySeen);
    early.cancel();
    // When the cancel came, the queued update had not yet been delivered. Draining now must not
    // bring it in after the task has ended.
    VirtualClock::drainEvents();
    EXPECT_EQ(earlySeen, std::vector<int>{-1});
    early.cancel(); // a second cancel changes nothing
    EXPECT_EQ(records.size(), 2u);
}

TEST_F(SchedulerTest, CancelWhileRunningEndsAtOnceAndKeepsTheQueueBusyUntilTheTaskStops)
{
    bool emitThrew = false;
    bool firstReturned = false;
    // The cancel does not cut the sleep short. The body learns of it at its next call on the
    // reporter, when emit(2) throws after 500 ms.
    auto first = submit("running.cancel", [&](TaskReporter<int> reporter) -> QCoro::Task<int> {
        reporter.emit(1);
        co_await sleepFor(Millis(500));
        try {
            reporter.emit(2);
        } catch (const TaskCancelled&) {
            emitThrew = true;
            // Has to be set before the rethrow, which leaves the body for good. The second task
            // copies the flag as its first step and so proves the order.
            firstReturned = true;
            throw;
        }
        co_return 1;
    });
    bool secondStartedAfterFirst = false;
    auto second = submit("running.next", [&](TaskReporter<int>) -> QCoro::Task<int> {
        secondStartedAfterFirst = firstReturned;
        co_return 2;
    });
    std::vector<int> seen;
    auto sub = watch(first, seen);

    // The coroutine is kept instead of being driven to its end, so the test can act at 100 ms of
    // the body's 500 ms.
    auto running = scheduler.runNext();
    vc.clock.advance(Millis(100));
    ASSERT_TRUE(scheduler.isRunning());
    first.cancel();
    EXPECT_TRUE(first.outcome().isReady());
    EXPECT_TRUE(first.outcome().value().isCancelled());
    // Queued, running, the value 1, ended. The last one came with the cancel, although the body is
    // still asleep.
    EXPECT_EQ(seen, (std::vector<int>{-1, -1, 1, -1}));

    // The next runNext refuses while the cancelled task still runs.
    vc.clock.run(scheduler.runNext());
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(scheduler.isRunning());

    // Lets the sleep run out, so that the body wakes, throws and frees the scheduler for the
    // second task.
    vc.clock.run(std::move(running));
    EXPECT_TRUE(emitThrew);
    EXPECT_FALSE(scheduler.isRunning());
    runNext();
    EXPECT_TRUE(secondStartedAfterFirst);
    EXPECT_TRUE(await(second.outcome()).succeeded());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].record["status"], "cancelled");
    EXPECT_EQ(records[1].record["status"], "completed");
}

TEST_F(SchedulerTest, AResultAfterCancellationIsDiscarded)
{
    bool onSuccessCalled = false;
    // The value 7 comes at 300 ms, but the cancel at 100 ms. The body does finish normally, so the
    // scheduler itself has to drop the value and leave the outcome as it was.
    auto handle = submit("late.result", returning(7, Millis(300)), {true, [&](const int&) { onSuccessCalled = true; }});
    auto running = scheduler.runNext();
    vc.clock.advance(Millis(100));
    handle.cancel();
    vc.clock.run(std::move(running));
    EXPECT_TRUE(handle.outcome().value().isCancelled());
    EXPECT_FALSE(onSuccessCalled);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].record["status"], "cancelled");
    handle.cancel(); // after the end: nothing
    EXPECT_EQ(records.size(), 1u);
}

TEST_F(SchedulerTest, FailuresBecomeFailedOutcomes)
{
    struct Case {
        const char* name;
        Body body;
        SubmitOptions<int> options;
        const char* code;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"fail.task", [](TaskReporter<int>) -> QCoro::Task<int> {
                         co_await sleepFor(Millis(10));
                         throw TaskFailure(QStringLiteral("ramWrite.transfer"), QStringLiteral("Failed to write RAM"));
                     }, {}, "ramWrite.transfer", "Failed to write RAM"});
    // An exception that is not a TaskFailure gets the code "unexpected", with its what() text as
    // the message.
    cases.push_back({"fail.foreign", [](TaskReporter<int>) -> QCoro::Task<int> {
                         co_await sleepFor(Millis(10));
                         throw std::out_of_range("reply too short");
                     }, {}, "unexpected", "reply too short"});
    // The body succeeds with 3, but onSuccess is still part of the operation: when it throws, the
    // outcome is failed and no longer holds the 3.
    cases.push_back({"fail.onSuccess", returning(3),
                     {true, [](const int&) { throw std::runtime_error("publication broke"); }},
                     "unexpected", "publication broke"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Records pile up in the fixture, so they are cleared for the size check to count this
        // case alone.
        records.clear();
        auto handle = submit(c.name, c.body, c.options);
        runNext();
        auto outcome = await(handle.outcome());
        ASSERT_EQ(outcome.state, TaskExecutionState::failed);
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.failure->code(), c.code);
        EXPECT_EQ(outcome.failure->message(), c.message);
        ASSERT_EQ(records.size(), 1u);
        Json expected = Json::object();
        expected["requestId"] = handle.requestId().toStdString();
        expected["parameters"] = Json{{"address", 16}};
        // A failure keeps the "result" key, with null, and adds "failure" after "status".
        expected["result"] = nullptr;
        expected["status"] = "failed";
        expected["failure"] = Json{{"code", c.code}, {"message", c.message}};
        EXPECT_EQ(records[0].record.dump(), expected.dump());
    }
    EXPECT_EQ(std::string(TaskFailure(QStringLiteral("a.b"), QStringLiteral("msg")).what()), "TaskFailure(a.b): msg");
    EXPECT_FALSE(scheduler.isRunning());
}

TEST_F(SchedulerTest, UnloggedTasksWriteNoRecord)
{
    // A Qt message handler is a plain function pointer, so the lambda below cannot capture
    // anything; a static list is within its reach. It also survives a repeated run, hence the
    // clear.
    static std::vector<std::pair<QtMsgType, QString>> lines;
    lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (QLatin1String(context.category) == QLatin1String("quorvane.tasks"))
            lines.emplace_back(type, text);
    });
    QLoggingCategory::setFilterRules(QStringLiteral("quorvane.tasks.debug=true"));
    // The counter is global, so records built by earlier tests may already have raised it.
    g_resultsBuilt = 0;
    // The first option switches the operation record off; the third moves the line about the start
    // from info to debug level.
    auto ok = submit("bms.pollDynamicData", returning(1), {false, {}, true});
    auto cancelled = submit("pack.readIdentity", returning(1), {false, {}});
    cancelled.cancel();
    // One call for each queue entry: the first runs the poll, the second takes off the cancelled
    // entry, which still logs its line but does not run.
    runNext();
    runNext();
    EXPECT_TRUE(await(ok.outcome()).succeeded());
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(g_resultsBuilt, 0) << "no record is built that nobody writes";

    auto logged = submit("ctrl.serialNumber", returning(2));
    runNext();
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(g_resultsBuilt, 1);
    // Filter and handler are put back before the ASSERT below. A failing ASSERT returns from the
    // test at once and would leave this handler installed for the tests that follow.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);

    // The poll, run all the time, says so at debug level only; other operations at info.
    ASSERT_EQ(lines.size(), 3u) << "also the cancelled one, taken from the queue";
    EXPECT_EQ(lines[0].first, QtDebugMsg);
    EXPECT_TRUE(lines[0].second.startsWith(QStringLiteral("execute operation: bms.pollDynamicData (")));
    EXPECT_EQ(lines[1].first, QtInfoMsg);
    EXPECT_TRUE(lines[1].second.startsWith(QStringLiteral("execute operation: pack.readIdentity (")));
    EXPECT_EQ(lines[2].first, QtInfoMsg);
    EXPECT_TRUE(lines[2].second.startsWith(QStringLiteral("execute operation: ctrl.serialNumber (")));
}

TEST_F(SchedulerTest, CancelAllEndsQueuedAndRunningTasks)
{
    auto running = submit("all.running", [](TaskReporter<int> reporter) -> QCoro::Task<int> {
        co_await sleepFor(Millis(200));
        // The body stops here, at 200 ms, and not at the moment of cancelAll().
        reporter.throwIfCancelled();
        co_return 1;
    });
    auto queued1 = submit("all.queued1", returning(2));
    auto queued2 = submit("all.queued2", returning(3));
    auto run = scheduler.runNext();
    // At 50 ms one task is asleep in its body and two are waiting, so both kinds of cancel are
    // covered.
    vc.clock.advance(Millis(50));
    scheduler.cancelAll();
    EXPECT_FALSE(scheduler.hasPending());
    for (const auto* h : {&running, &queued1, &queued2})
        EXPECT_TRUE(h->outcome().isReady() && h->outcome().value().isCancelled());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].operation, "all.queued1") << "queued ones first, in order";
    EXPECT_EQ(records[1].operation, "all.queued2");
    EXPECT_EQ(records[2].operation, "all.running");
    vc.clock.run(std::move(run));
    // The single run is all.running; the two queued bodies did not start.
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(scheduler.isRunning());
}
