/*
 * Checks the tasks for current calibration, serial number and clock against the simulated BMS.
 * Each test walks a table: a case prepares the simulator, runs one task to its end and compares
 * the requests sent, the simulator's state or the task's result, and the failure code. Serial
 * numbers and dates that do not fit are refused with nothing sent, while a missing reply or a
 * wrong clock shows up after a request has gone out. Simulator state carries over between cases,
 * so a loop must reset what its checks rely on.
 */
#include <gtest/gtest.h>

#include "model/bms_model/task/task_current_calibration.h"
#include "model/bms_model/task/task_set_serial.h"
#include "model/bms_model/task/task_time_calibration.h"
#include "task/task_test_support.h"

using ControlTask = TaskFixture;

TEST_F(ControlTask, CurrentCalibrationWritesThenSaves)
{
    struct Case {
        const char* name;
        std::int32_t current;
        // The request code the simulator leaves unanswered in this case, if there is one.
        std::optional<std::uint8_t> silent;
        const char* code; // nullptr: success
        std::vector<int> sent;
    };
    // A current of zero takes the same two steps as any other value: write (0xA3), then save
    // (0x71). When the write is not confirmed, the save must not follow.
    const std::vector<Case> cases = {
        {"a known current", 5000, std::nullopt, nullptr, {0xA3, 0x71}},
        {"the zero offset", 0, std::nullopt, nullptr, {0xA3, 0x71}},
        {"the value not confirmed", -2000, 0xA3, "currentCalibration.write", {0xA3}},
        {"the save not confirmed", 0, 0x71, "currentCalibration.save", {0xA3, 0x71}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearFaults();
        sim.clearLog();
        // Reset so that a current saved by an earlier case cannot pass for the one saved here.
        sim.state().calibration = SimCalibration{};
        if (c.silent)
            sim.faultsFor(*c.silent).silent = true;
        const auto outcome = runTask(std::make_unique<TaskCurrentCalibration>(transport, c.current));
        EXPECT_EQ(requestCodes(), c.sent);
        if (!c.code) {
            ASSERT_TRUE(outcome.succeeded());
            EXPECT_EQ(sim.state().calibration.savedCurrentMa, c.current);
            continue;
        }
        ASSERT_TRUE(outcome.isFailed());
        EXPECT_EQ(outcome.failure->code(), c.code);
        EXPECT_EQ(outcome.failure->message(), std::string(c.code) == "currentCalibration.write"
                                                  ? "Failed to write current calibration"
                                                  : "Failed to save current calibration");
        // Holds in the save case too: the simulator received 0x71 but, being silent for it, stored
        // nothing.
        EXPECT_FALSE(sim.state().calibration.savedCurrentMa);
    }
    TaskCurrentCalibration task(transport, 0);
    // The result is taken by pointer, so it needs a named object.
    const bool yes = true;
    EXPECT_EQ(task.getTaskParameters().dump(), R"({"current":0})");
    EXPECT_EQ(task.getTaskResult(&yes).dump(), R"({"success":true})");
}

TEST_F(ControlTask, TheSerialNumberIsWrittenOrRefusedUnsent)
{
    struct Case {
        QString prefix;
        qint64 number;
        bool accepted;
    };
    // 4294967296 is 2^32, one more than 32 bits can hold; narrowed first, it would turn into 0 and
    // look valid. The range therefore has to be checked on the 64-bit value.
    const std::vector<Case> cases = {
        {QStringLiteral("QV"), 77, true},
        {QStringLiteral("ABCDEFGHIJKLMNOP"), 4294967295LL, true}, // 16 bytes, the largest number
        {QStringLiteral("ABCDEFGHIJKLMNOPQ"), 1, false},          // 17 bytes
        {QStringLiteral("ÄÖÜÄÖÜÄÖÜ"), 1, false},                  // 9 characters, 18 UTF-8 bytes
        {QStringLiteral("QV"), 4294967296LL, false},
        {QStringLiteral("QV"), -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix.toStdString() + " " + std::to_string(c.number));
        sim.clearLog();
        const auto outcome = runTask(std::make_unique<TaskSetSerial>(transport, c.prefix, c.number));
        if (c.accepted) {
            ASSERT_TRUE(outcome.succeeded());
            EXPECT_EQ(sim.state().serialPrefix, c.prefix.toStdString());
            EXPECT_EQ(sim.state().serialNumber, std::uint32_t(c.number));
        } else {
            ASSERT_TRUE(outcome.isFailed());
            // A prefix that is too long and a number out of range share this code and message, so
            // the failure alone does not tell them apart.
            EXPECT_EQ(outcome.failure->code(), "serial.write");
            EXPECT_EQ(outcome.failure->message(), "Failed to write BMS serial number");
            EXPECT_TRUE(sim.requests().empty());
        }
    }
    TaskSetSerial task(transport, QStringLiteral("QV"), 77);
    EXPECT_EQ(task.getTaskParameters().dump(), R"({"prefix":"QV","serialNumber":77})");
}

TEST_F(ControlTask, TheClockIsSetAndCheckedWithinTwentySeconds)
{
    const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7));
    struct Case {
        const char* name;
        QDateTime time;
        int skewSeconds;
        const char* code; // nullptr: success
        bool sent;
    };
    // The 20 s limit is inclusive, late or early; 21 s late fails. The check compares the clock
    // after setting it, so that failure comes with requests sent, whereas a time out of range is
    // refused before the first one.
    const std::vector<Case> cases = {
        {"on time", at, 0, nullptr, true},
        {"20 s late", at, 20, nullptr, true},
        {"20 s early", at, -20, nullptr, true},
        {"21 s late", at, 21, "timeCalibration.verify", true},
        {"the year 2256", QDateTime(QDate(2256, 1, 1), QTime(0, 0)), 0, "timeCalibration.range", false},
        {"the year 1999", QDateTime(QDate(1999, 12, 31), QTime(23, 59)), 0, "timeCalibration.range", false},
        {"no date at all", QDateTime(), 0, "timeCalibration.range", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearLog();
        sim.state().clockSetSkewSeconds = c.skewSeconds;
        const auto outcome = runTask(std::make_unique<TaskTimeCalibration>(transport, c.time));
        EXPECT_EQ(!sim.requests().empty(), c.sent);
        if (!c.code) {
            ASSERT_TRUE(outcome.succeeded()) << outcome.failure->toString().toStdString();
            // The result is the BMS's own clock and not the time asked for: 05:06:07 set 20 s late
            // gives 05:06:27.
            EXPECT_EQ(*outcome.result, c.time.addSecs(c.skewSeconds));
            continue;
        }
        ASSERT_TRUE(outcome.isFailed());
        EXPECT_EQ(outcome.failure->code(), c.code);
    }

    sim.clearLog();
    sim.state().clockSetSkewSeconds = 0;
    // A missing reply to 0xA4 gives the bare code "timeCalibration", which keeps it apart from the
    // .range and .verify failures.
    sim.faultsFor(0xA4).silent = true;
    const auto unanswered = runTask(std::make_unique<TaskTimeCalibration>(transport, at));
    ASSERT_TRUE(unanswered.isFailed());
    EXPECT_EQ(unanswered.failure->code(), "timeCalibration");
    EXPECT_EQ(unanswered.failure->message(), "Failed to calibrate BMS time");

    // Built in UTC, so the expected text is the same in whatever time zone the test runs; the
    // cases above use local time.
    TaskTimeCalibration task(transport, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
    EXPECT_EQ(task.getTaskParameters().dump(), R"({"time":"2026-03-04T05:06:07.000Z"})");
}
