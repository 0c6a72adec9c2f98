#include <gtest/gtest.h>

#include "model/bms_model/protocol/action/protocol_log_clear.h"
#include "model/bms_model/task/task_log_clear.h"
#include "model/bms_model/task/task_log_read.h"
#include "task/task_test_support.h"

namespace {

class LogTask : public TaskFixture {
protected:
    // The record indices the BMS was asked for.
    std::vector<int> readIndices() const
    {
        std::vector<int> indices;
        for (const auto& r : sim.requests())
            if (r.code == 0x65 && r.payload.size() == 2)
                indices.push_back(r.payload[0] << 8 | r.payload[1]);
        return indices;
    }
    std::vector<SimLogRecord> records(int n) const
    {
        std::vector<SimLogRecord> log;
        for (int i = 0; i < n; ++i)
            log.push_back({25, 2, std::uint8_t(1 + i), 10, 17, std::uint8_t(i + 1), std::uint16_t(3600 + i)});
        return log;
    }
};

} // namespace

TEST_F(LogTask, ReadsPagesUpToTheEndMarker)
{
    struct Case {
        const char* name;
        int stored;
        qint64 start;
        qint64 count;
        std::vector<int> asked;
        bool endsWithMarker;
    };
    const std::vector<Case> cases = {
        {"three records, a page of ten", 3, 0, 10, {0, 1, 2, 3}, true},
        {"ten records without marker", 12, 0, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
        {"the next page", 12, 10, 10, {10, 11, 12}, true},
        {"count 0", 3, 0, 0, {}, false},
        {"start past the end", 3, 5, 10, {5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearLog();
        sim.state().log = records(c.stored);
        std::vector<BmsLog> progress;
        const auto outcome = runTask(std::make_unique<TaskLogRead>(transport, c.start, c.count), &progress);
        ASSERT_TRUE(outcome.succeeded()) << outcome.failure->toString().toStdString();
        EXPECT_EQ(readIndices(), c.asked);
        const auto& logs = *outcome.result;
        ASSERT_EQ(logs.size(), c.asked.size());
        EXPECT_EQ(progress, logs) << "every record is emitted as it comes";
        for (std::size_t i = 0; i < logs.size(); ++i) {
            const bool last = i + 1 == logs.size();
            EXPECT_EQ(logs[i].status, last ? TransferStatus::success : TransferStatus::inProgress) << i;
            EXPECT_EQ(logs[i].isOver, last && c.endsWithMarker) << i;
        }
        TaskLogRead task(transport, c.start, c.count);
        const Json record = task.getTaskResult(&logs);
        EXPECT_EQ(record["count"], logs.size());
        EXPECT_EQ(record["isOver"], c.endsWithMarker);
        EXPECT_EQ(record["logs"].size(), logs.size() - (c.endsWithMarker ? 1 : 0)) << "the end marker is no entry";
    }

    sim.state().log = records(1);
    const auto one = runTask(std::make_unique<TaskLogRead>(transport, 0, 1));
    ASSERT_TRUE(one.succeeded());
    EXPECT_EQ(one.result->front().value, "3600mV");
    EXPECT_EQ(one.result->front().time, QDateTime(QDate(2025, 2, 1), QTime(10, 0)));
}

TEST_F(LogTask, FailuresAndRefusedRangesEndTheRead)
{
    struct Case {
        const char* name;
        qint64 start;
        qint64 count;
        std::function<void()> arrange;
        const char* code;
        std::vector<int> asked;
    };
    const std::vector<Case> cases = {
        {"the second record unanswered", 0, 10,
         [this] {
             sim.setHandler(0x65, [](const SimRequest& r, SimBmsState&) -> std::optional<SimReply> {
                 if (r.payload[1] == 1)
                     return std::nullopt;
                 return SimReply{0x65, Bytes{25, 1, 1, 1, 17, 1, 0x0E, 0x10}};
             });
         },
         "log.read", {0, 1}},
        {"a reply too short for a record", 0, 10, [this] { sim.faultsFor(0x65).truncateDataTo = 5; }, "unexpected", {0}},
        {"a negative start", -1, 10, [] {}, "log.range", {}},
        {"a negative count", 0, -1, [] {}, "log.range", {}},
        {"an index past 16 bits", 65530, 10, [] {}, "log.range", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installStandardHandlers(sim);
        sim.clearFaults();
        sim.clearLog();
        c.arrange();
        const auto outcome = runTask(std::make_unique<TaskLogRead>(transport, c.start, c.count));
        ASSERT_TRUE(outcome.isFailed());
        EXPECT_EQ(outcome.failure->code(), c.code);
        EXPECT_EQ(readIndices(), c.asked);
    }
}

TEST_F(LogTask, CancelBetweenRecordsStopsBeforeTheNextRead)
{
    auto handle = scheduler.submit(QStringLiteral("log.refresh"), std::make_unique<TaskLogRead>(transport, 0, 10));
    auto sub = handle.updates().subscribe([&](const auto& update) {
        if (update.data)
            handle.cancel();
    });
    run(scheduler.runNext());
    EXPECT_TRUE(handle.outcome().value().isCancelled());
    EXPECT_EQ(readIndices(), std::vector<int>{0});
}

TEST_F(LogTask, ClearEmptiesTheLog)
{
    auto cleared = runTask(std::make_unique<TaskLogClear>(transport, std::make_unique<ProtocolLogClear>(transport)));
    ASSERT_TRUE(cleared.succeeded());
    EXPECT_TRUE(*cleared.result);
    EXPECT_TRUE(sim.state().log.empty());
    const auto read = runTask(std::make_unique<TaskLogRead>(transport, 0, 10));
    ASSERT_TRUE(read.succeeded());
    ASSERT_EQ(read.result->size(), 1u);
    EXPECT_TRUE(read.result->front().isOver);

    sim.state().guardWordB = 0x1234; // a BMS that expects another guard word does not answer
    sim.state().log = records(2);
    const auto refused = runTask(std::make_unique<TaskLogClear>(transport, std::make_unique<ProtocolLogClear>(transport)));
    ASSERT_TRUE(refused.isFailed());
    EXPECT_EQ(refused.failure->code(), "log.clear");
    EXPECT_EQ(refused.failure->message(), "Failed to clear BMS logs");
    EXPECT_EQ(sim.state().log.size(), 2u);
}
