#include <gtest/gtest.h>

#include "model/bms_model/task/task_dynamic.h"
#include "model/bms_model/task/task_identity_read.h"
#include "task/task_test_support.h"

namespace {
const std::vector<int> kPollCodes = {0xA0, 0xA1, 0xA2, 0xA5, 0xA6, 0x6A, 0xA4};
}

using LiveDataTask = TaskFixture;

TEST_F(LiveDataTask, ReadsSevenActionsInOrderIntoOneRecord)
{
    auto outcome = runTask(std::make_unique<TaskDynamic>(transport));
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure->toString().toStdString();
    EXPECT_EQ(requestCodes(), kPollCodes);
    const DynamicData& data = *outcome.result;
    EXPECT_EQ(data.serial, "ZWB-1234");
    EXPECT_EQ(data.baseInfo.voltageMv, 53120);
    EXPECT_EQ(data.cellVoltage().size(), 16);
    EXPECT_EQ(data.cellVoltageMax(), 3324);
    EXPECT_EQ(data.temperature().size(), 4);
    EXPECT_EQ(data.cellBalance.size(), 64);
    EXPECT_EQ(data.cellBalance[2], 1);
    EXPECT_EQ(data.version.firmwareVersion, "3.5");
    EXPECT_EQ(data.version.memoryMap, 3);
    ASSERT_TRUE(data.bmsTime.has_value());

    TaskDynamic task(transport);
    const Json result = task.getTaskResult(&data);
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"baseInfo", "cellVoltage", "temperature", "cellBalance", "serial",
                                              "version", "time"}));
    EXPECT_EQ(result["serial"], "ZWB-1234");
    EXPECT_TRUE(task.getTaskResult(nullptr)["serial"].is_null());
}

TEST_F(LiveDataTask, FailsAtTheFirstActionWithoutAnswer)
{
    struct Case {
        std::uint8_t silentCode;
        const char* code;
        const char* message;
        std::size_t sent;
    };
    const std::vector<Case> cases = {
        {0xA0, "dynamic.baseInfo", "Failed to read base information", 1},
        {0xA1, "dynamic.cellVoltage", "Failed to read cell voltage", 2},
        {0xA6, "dynamic.serial", "Failed to read serial number", 5},
        {0xA4, "dynamic.time", "Failed to read BMS time", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        sim.clearFaults();
        sim.clearLog();
        sim.faultsFor(c.silentCode).silent = true;
        auto outcome = runTask(std::make_unique<TaskDynamic>(transport));
        ASSERT_TRUE(outcome.isFailed());
        EXPECT_EQ(outcome.failure->code(), c.code);
        EXPECT_EQ(outcome.failure->message(), c.message);
        EXPECT_EQ(requestCodes(), std::vector<int>(kPollCodes.begin(), kPollCodes.begin() + c.sent))
            << "nothing after the failed action is sent";
    }
}

TEST_F(LiveDataTask, AShortReplyEndsAsUnexpected)
{
    sim.faultsFor(0xA0).truncateDataTo = 10; // base information needs 31 bytes
    auto outcome = runTask(std::make_unique<TaskDynamic>(transport));
    ASSERT_TRUE(outcome.isFailed());
    EXPECT_EQ(outcome.failure->code(), "unexpected");
}

TEST_F(LiveDataTask, CancellationTakesEffectAfterTheRunningAction)
{
    auto handle = scheduler.submit(QStringLiteral("bms.pollDynamicData"), std::make_unique<TaskDynamic>(transport));
    auto running = scheduler.runNext();
    vc.clock.advanceUntil([&] { return sim.requests().size() == 2; });
    handle.cancel();
    run(std::move(running));
    EXPECT_TRUE(handle.outcome().value().isCancelled());
    EXPECT_EQ(requestCodes(), (std::vector<int>{0xA0, 0xA1})) << "the temperature read is never sent";
}

using IdentityTask = TaskFixture;

TEST_F(IdentityTask, ReturnsTheSerialTrimmed)
{
    sim.state().serialPrefix = " ZWB";
    auto outcome = runTask(std::make_unique<TaskIdentityRead>(transport, false));
    ASSERT_TRUE(outcome.succeeded());
    EXPECT_EQ(*outcome.result, "ZWB-1234");
    TaskIdentityRead task(transport, true);
    EXPECT_EQ(task.getTaskParameters().dump(), R"({"recoverCan":true})");
    EXPECT_EQ(task.getTaskResult(&*outcome.result).dump(), R"({"serial":"ZWB-1234"})");
    EXPECT_EQ(task.getTaskResult(nullptr).dump(), R"({"serial":null})");
}

TEST_F(IdentityTask, ASilentBmsGivesIdentityReadWithoutRecoveryOffCan)
{
    sim.faults().silent = true;
    auto outcome = runTask(std::make_unique<TaskIdentityRead>(transport, true));
    ASSERT_TRUE(outcome.isFailed());
    EXPECT_EQ(outcome.failure->code(), "identity.read");
    EXPECT_EQ(outcome.failure->message(), "No BMS serial response.");
    EXPECT_EQ(requestCodes(), std::vector<int>{0xA6}) << "one read, no recovery off CAN";
}

namespace {
// A link that calls itself a CAN transport and whose handshake wakes the simulated BMS.
class CanLikeLoopback final : public BaseCommunication {
public:
    explicit CanLikeLoopback(BmsSimulator& sim) : _sim(sim)
    {
        QObject::connect(&_sim, &BmsSimulator::bytesToHost, this, [this](const Bytes& bytes) {
            receiveBuffer().insert(receiveBuffer().end(), bytes.begin(), bytes.end());
        });
    }
    QString typeName() const override { return QStringLiteral("ZwCanCommunication"); }
    QCoro::Task<void> refreshDeviceList() override { co_return; }
    QCoro::Task<bool> connect(DeviceInfo) override { co_return true; }
    QCoro::Task<bool> disconnect(DeviceInfo) override { co_return true; }
    QCoro::Task<bool> sendData(Bytes frame) override
    {
        receiveBuffer().clear();
        _sim.receiveFromHost(frame);
        co_return true;
    }
    QCoro::Task<Bytes> receiveData() override { co_return Bytes(receiveBuffer()); }
    QCoro::Task<bool> reconnectBms(CancelTest, Millis duration) override
    {
        ++handshakes;
        expectedDuringHandshake = expectedReconnects();
        lastDuration = duration;
        co_await sleepFor(Millis(100));
        _sim.faults().silent = !answersHandshake;
        co_return answersHandshake;
    }

    bool answersHandshake = true;
    int handshakes = 0;
    int expectedDuringHandshake = 0;
    Millis lastDuration{0};

private:
    BmsSimulator& _sim;
};
} // namespace

TEST_F(IdentityTask, OnCanASuccessfulHandshakeGivesASecondRead)
{
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers);
        CanLikeLoopback can(sim);
        can.answersHandshake = answers;
        sim.clearLog();
        sim.faults().silent = true;
        auto outcome = runTask(std::make_unique<TaskIdentityRead>(can, true));
        EXPECT_EQ(can.handshakes, 1);
        EXPECT_EQ(can.expectedDuringHandshake, 1);
        EXPECT_EQ(can.lastDuration, Millis(2000));
        EXPECT_EQ(can.expectedReconnects(), 0);
        if (answers) {
            ASSERT_TRUE(outcome.succeeded());
            EXPECT_EQ(*outcome.result, "ZWB-1234");
            EXPECT_EQ(requestCodes(), (std::vector<int>{0xA6, 0xA6}));
        } else {
            ASSERT_TRUE(outcome.isFailed());
            EXPECT_EQ(outcome.failure->code(), "identity.read");
            EXPECT_EQ(requestCodes(), std::vector<int>{0xA6}) << "no second read without a handshake";
        }
    }
}
