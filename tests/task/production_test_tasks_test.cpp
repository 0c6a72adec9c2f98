#include <gtest/gtest.h>

#include "model/bms_model/task/task_custom_function_read.h"
#include "model/bms_model/task/task_features_read.h"
#include "model/bms_model/task/task_features_write.h"
#include "model/bms_model/task/task_gps_satellites_read.h"
#include "model/bms_model/task/task_iot_identity_read.h"
#include "model/bms_model/task/task_iot_status_read.h"
#include "task/task_test_support.h"

namespace {

class ProductionTestTask : public TaskFixture {
protected:
    // Runs the task; a success carries the result as its operation record shows it.
    template<typename T, typename... Args>
    TaskOutcome<Json> recordOutcome(Args... args)
    {
        auto outcome = runTask(std::make_unique<T>(transport, args...));
        if (outcome.succeeded()) {
            T task(transport, args...);
            return TaskOutcome<Json>::success(task.getTaskResult(&*outcome.result));
        }
        if (outcome.isFailed())
            return TaskOutcome<Json>::failed(*outcome.failure);
        return TaskOutcome<Json>::cancelled();
    }

    struct SingleRead {
        const char* name;
        std::uint8_t command;
        std::function<TaskOutcome<Json>()> run;
        const char* record; // from the simulated BMS's default state
        const char* failureCode;
        const char* failureMessage;
    };
    std::vector<SingleRead> singleReads()
    {
        return {
            {"features", 0xD2, [this] { return recordOutcome<TaskFeaturesRead>(); }, R"({"features":19})",
             "features.read", "Failed to read features"},
            {"IoT identity", 0xAD, [this] { return recordOutcome<TaskIotIdentityRead>(); },
             R"({"product":"qv-pack","deviceId":"QV0001234"})", "iotIdentity.read", "Failed to read IoT identity"},
            {"IoT status", 0xAF, [this] { return recordOutcome<TaskIotStatusRead>(); }, R"({"rssi":23,"state":1})",
             "iotStatus.read", "Failed to read IoT status"},
            {"GPS satellites", 0xAE, [this] { return recordOutcome<TaskGpsSatellitesRead>(); }, R"({"satellites":9})",
             "gpsSatellites.read", "Failed to read GPS satellites"},
            {"custom function 2", 0xB1, [this] { return recordOutcome<TaskCustomFunctionRead>(qint64(2)); },
             R"({"value":2000})", "customFunction.read", "Failed to read custom function"},
        };
    }
};

} // namespace

TEST_F(ProductionTestTask, EachReadEndsWithItsValueOrItsOwnFailure)
{
    struct Fault {
        const char* name;
        std::function<void(std::uint8_t)> arrange; // none: no fault
    };
    const std::vector<Fault> faults = {
        {"answered", {}},
        {"unanswered", [this](std::uint8_t code) { sim.faultsFor(code).silent = true; }},
        {"a reply too short", [this](std::uint8_t code) { sim.faultsFor(code).truncateDataTo = 0; }},
        {"a broken reply", [this](std::uint8_t code) { sim.faultsFor(code).lengthDelta = 3; }},
    };
    for (const auto& read : singleReads()) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(read.name) + ", " + fault.name);
            sim.clearFaults();
            sim.clearLog();
            if (fault.arrange)
                fault.arrange(read.command);
            const auto outcome = read.run();
            EXPECT_EQ(requestCodes(), std::vector<int>{read.command});
            if (!fault.arrange) {
                ASSERT_TRUE(outcome.succeeded());
                EXPECT_EQ(outcome.result->dump(), read.record);
                continue;
            }
            ASSERT_TRUE(outcome.isFailed());
            EXPECT_EQ(outcome.failure->code(), read.failureCode) << "never \"unexpected\"";
            EXPECT_EQ(outcome.failure->message(), read.failureMessage);
        }
    }
}

TEST_F(ProductionTestTask, ArgumentsOutOfRangeAreRefusedUnsent)
{
    struct Case {
        const char* name;
        std::function<TaskOutcome<Json>()> run;
        const char* code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"custom function 0", [this] { return recordOutcome<TaskCustomFunctionRead>(qint64(0)); },
         "customFunction.range", "Custom function index must be between 1 and 4"},
        {"custom function 5", [this] { return recordOutcome<TaskCustomFunctionRead>(qint64(5)); },
         "customFunction.range", "Custom function index must be between 1 and 4"},
        {"features 2^32", [this] { return recordOutcome<TaskFeaturesWrite>(qint64(4294967296LL)); }, "features.range",
         "Features must be an unsigned 32-bit value"},
        {"features -1", [this] { return recordOutcome<TaskFeaturesWrite>(qint64(-1)); }, "features.range",
         "Features must be an unsigned 32-bit value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearLog();
        const auto outcome = c.run();
        ASSERT_TRUE(outcome.isFailed());
        EXPECT_EQ(outcome.failure->code(), c.code);
        EXPECT_EQ(outcome.failure->message(), c.message);
        EXPECT_TRUE(sim.requests().empty());
    }
    for (qint64 index = 1; index <= 4; ++index) {
        const auto outcome = recordOutcome<TaskCustomFunctionRead>(index);
        ASSERT_TRUE(outcome.succeeded());
        EXPECT_EQ((*outcome.result)["value"], sim.state().customFunctionValues[std::size_t(index - 1)]);
    }
}

TEST_F(ProductionTestTask, TheFeatureWordIsWrittenAndReadBackUpToThreeTimes)
{
    struct Case {
        const char* name;
        int lagReads;
        bool writeAnswered;
        const char* code; // nullptr: success
        std::vector<int> sent;
    };
    const std::vector<Case> cases = {
        {"shown at once", 0, true, nullptr, {0xB0, 0xD2}},
        {"shown on the second read", 1, true, nullptr, {0xB0, 0xD2, 0xD2}},
        {"shown on the third read", 2, true, nullptr, {0xB0, 0xD2, 0xD2, 0xD2}},
        {"never shown", 3, true, "features.verify", {0xB0, 0xD2, 0xD2, 0xD2}},
        {"the write unanswered", 0, false, "features.write", {0xB0}},
    };
    constexpr qint64 word = 0xA5A50001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearFaults();
        sim.clearLog();
        sim.state().featureWord = 0x13;
        sim.state().pendingFeatureWord.reset();
        sim.state().featureWriteLagReads = c.lagReads;
        sim.faultsFor(0xB0).silent = !c.writeAnswered;
        const auto outcome = recordOutcome<TaskFeaturesWrite>(word);
        EXPECT_EQ(requestCodes(), c.sent);
        if (!c.code) {
            ASSERT_TRUE(outcome.succeeded());
            EXPECT_EQ(outcome.result->dump(), R"({"features":2779054081})");
            continue;
        }
        ASSERT_TRUE(outcome.isFailed());
        EXPECT_EQ(outcome.failure->code(), c.code);
    }
    TaskFeaturesWrite task(transport, word);
    EXPECT_EQ(task.getTaskParameters().dump(), R"({"features":2779054081})");
}
