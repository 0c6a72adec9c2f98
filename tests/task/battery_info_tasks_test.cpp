#include <gtest/gtest.h>

#include "model/bms_model/task/task_battery_info_read.h"
#include "model/bms_model/task/task_battery_info_write.h"
#include "task/task_test_support.h"

namespace {
BatteryInfoWriteRequest request(bool extended)
{
    BatteryInfoWriteRequest r;
    r.bmsModel = QStringLiteral("QV-BMS-2");
    r.manufacturer = QStringLiteral("Maker Two");
    r.batteryModel = QStringLiteral("QV-24V50AH");
    r.productionTime = QStringLiteral("20250102");
    r.productionLotNumber = QStringLiteral("LOT-7");
    r.batterySerial = QStringLiteral("SER-77");
    r.supportsExtendedInfo = extended;
    return r;
}

// The request codes with a payload, i.e. the writes.
std::vector<int> writeCodes(const BmsSimulator& sim)
{
    std::vector<int> codes;
    for (const auto& request : sim.requests())
        if (!request.payload.empty())
            codes.push_back(request.code);
    return codes;
}
} // namespace

using BatteryInfoRead = TaskFixture;

TEST_F(BatteryInfoRead, ReadsSixTextsAndThePackData)
{
    auto outcome = runTask(std::make_unique<TaskBatteryInfoRead>(transport));
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure->toString().toStdString();
    EXPECT_EQ(requestCodes(), (std::vector<int>{0xAC, 0xA9, 0xAA, 0xAB, 0xB4, 0xB3, 0xB2}));
    const BatteryInfo& info = *outcome.result;
    EXPECT_EQ(info.bmsModel, "ZW-BMS-16S");
    EXPECT_EQ(info.manufacturer, "Quorvane-Energy");
    EXPECT_EQ(info.batteryModel, "QV-48V100AH");
    EXPECT_EQ(info.productionTime, "20240315");
    EXPECT_EQ(info.productionLotNumber, "LOT-2024-03");
    EXPECT_EQ(info.batterySerial, "QV48100-0001234");
    EXPECT_EQ(info.batteryPackInfo.designVoltage, "51200mV");
    EXPECT_EQ(info.batteryPackInfo.cellModel, "LFP-3.2V-100Ah");

    TaskBatteryInfoRead task(transport);
    const Json result = task.getTaskResult(&info);
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"bmsModel", "batteryManufacturer", "batteryModel", "batteryProductionTime",
                                              "batteryProductionLotNumber", "batterySerial", "batteryPackInfo"}));
    EXPECT_EQ(result["batteryManufacturer"], "Quorvane-Energy");
    EXPECT_NE(result["batteryPackInfo"].get<std::string>().find("51200mV"), std::string::npos);
}

TEST_F(BatteryInfoRead, WithoutTheLotNumberFieldReturnsFourTexts)
{
    sim.faultsFor(0xB4).silent = true;
    auto outcome = runTask(std::make_unique<TaskBatteryInfoRead>(transport));
    ASSERT_TRUE(outcome.succeeded());
    EXPECT_EQ(requestCodes(), (std::vector<int>{0xAC, 0xA9, 0xAA, 0xAB, 0xB4}));
    EXPECT_EQ(outcome.result->productionTime, "20240315");
    EXPECT_EQ(outcome.result->productionLotNumber, "");
    EXPECT_EQ(outcome.result->batterySerial, "");
    EXPECT_EQ(outcome.result->batteryPackInfo, BatteryPackInfo{});
}

TEST_F(BatteryInfoRead, MissingFieldsFailWithTheirCodes)
{
    struct Case {
        std::uint8_t code;
        const char* failure;
        const char* message;
        int lastSent;
    };
    const std::vector<Case> cases = {
        {0xAC, "batteryInfo.bmsModel", "Failed to read BMS model", 0xAC},
        {0xA9, "batteryInfo.manufacturer", "Failed to read battery manufacturer", 0xA9},
        {0xAA, "batteryInfo.model", "Failed to read battery model", 0xAA},
        {0xAB, "batteryInfo.productionTime", "Failed to read battery production time", 0xAB},
        {0xB3, "batteryInfo.serial", "Failed to read battery serial number", 0xB3},
        {0xB2, "batteryInfo.pack", "Failed to read battery pack information", 0xB2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        sim.clearFaults();
        sim.clearLog();
        sim.faultsFor(c.code).silent = true;
        auto outcome = runTask(std::make_unique<TaskBatteryInfoRead>(transport));
        ASSERT_TRUE(outcome.isFailed());
        EXPECT_EQ(outcome.failure->code(), c.failure);
        EXPECT_EQ(outcome.failure->message(), c.message);
        EXPECT_EQ(requestCodes().back(), c.lastSent) << "nothing is read after the failed field";
    }
}

using BatteryInfoWrite = TaskFixture;

TEST_F(BatteryInfoWrite, WritesAndVerifiesEveryFieldInOrder)
{
    for (bool extended : {true, false}) {
        SCOPED_TRACE(extended);
        sim.clearLog();
        std::vector<BatteryInfoWriteProgress> progress;
        auto outcome = runTask(std::make_unique<TaskBatteryInfoWrite>(transport, request(extended)), &progress);
        ASSERT_TRUE(outcome.succeeded()) << outcome.failure->toString().toStdString();
        EXPECT_EQ(outcome.result->batteryInfo, request(extended));

        std::vector<BatteryInfoWriteField> order = {BatteryInfoWriteField::manufacturer, BatteryInfoWriteField::batteryModel,
                                                    BatteryInfoWriteField::productionTime, BatteryInfoWriteField::bmsModel};
        std::vector<int> codes = {0xA9, 0xAA, 0xAB, 0xAC};
        if (extended) {
            order.push_back(BatteryInfoWriteField::productionLotNumber);
            order.push_back(BatteryInfoWriteField::batterySerial);
            codes.push_back(0xB4);
            codes.push_back(0xB3);
        }
        const int total = int(order.size());
        std::vector<BatteryInfoWriteProgress> expected;
        for (int i = 0; i < total; ++i) {
            expected.push_back({order[std::size_t(i)], BatteryInfoWritePhase::writing, i + 1, total});
            expected.push_back({order[std::size_t(i)], BatteryInfoWritePhase::verifying, i + 1, total});
        }
        EXPECT_EQ(progress, expected);
        EXPECT_EQ(writeCodes(sim), codes);
        EXPECT_EQ(sim.state().batteryTexts.bmsModel, "QV-BMS-2");
    }
    EXPECT_EQ(sim.state().batteryTexts.productionLotNumber, "LOT-7") << "left as the extended write put it";
}

TEST_F(BatteryInfoWrite, RecordsTheRequestWithoutExtendedFieldsWhenNotSupported)
{
    TaskBatteryInfoWrite task(transport, request(false));
    EXPECT_EQ(task.getTaskParameters().dump(),
              R"({"bmsModel":"QV-BMS-2","manufacturer":"Maker Two","batteryModel":"QV-24V50AH","productionTime":"20250102","supportsExtendedInfo":false})");
    BatteryInfoWriteResult result{request(true)};
    EXPECT_EQ(task.getTaskResult(&result).dump(),
              R"({"verified":true,"batteryInfo":{"bmsModel":"QV-BMS-2","manufacturer":"Maker Two","batteryModel":"QV-24V50AH","productionTime":"20250102","productionLotNumber":"LOT-7","batterySerial":"SER-77","supportsExtendedInfo":true}})");
}

TEST_F(BatteryInfoWrite, FailuresNameTheField)
{
    // A production time of 9 characters does not fit its 8-byte field.
    auto tooLong = request(false);
    tooLong.productionTime = QStringLiteral("202501021");
    auto outcome = runTask(std::make_unique<TaskBatteryInfoWrite>(transport, tooLong));
    ASSERT_TRUE(outcome.isFailed());
    EXPECT_EQ(outcome.failure->code(), "batteryInfo.write.productionTime");
    EXPECT_EQ(outcome.failure->message(), "Failed to write productionTime");
    EXPECT_EQ(writeCodes(sim), (std::vector<int>{0xA9, 0xAA})) << "the fields before it stay written";
    EXPECT_EQ(sim.state().batteryTexts.batteryModel, "QV-24V50AH");

    // A BMS that keeps the battery model in upper case.
    sim.clearLog();
    auto lower = request(false);
    lower.batteryModel = QStringLiteral("qv-24v50ah");
    sim.setHandler(0xAA, [](const SimRequest& r, SimBmsState&) -> std::optional<SimReply> {
        Bytes field(24, 0);
        const std::string text = "QV-24V50AH";
        std::copy(text.begin(), text.end(), field.begin());
        return SimReply{r.code, field};
    });
    outcome = runTask(std::make_unique<TaskBatteryInfoWrite>(transport, lower));
    ASSERT_TRUE(outcome.isFailed());
    EXPECT_EQ(outcome.failure->code(), "batteryInfo.verify.batteryModel");
    EXPECT_EQ(outcome.failure->message(), "Read-back mismatch for batteryModel");

    // A field that cannot be read back.
    sim.clearLog();
    sim.setHandler(0xAA, [](const SimRequest& r, SimBmsState&) -> std::optional<SimReply> {
        if (r.payload.empty())
            return std::nullopt;
        return SimReply{r.code, r.payload};
    });
    outcome = runTask(std::make_unique<TaskBatteryInfoWrite>(transport, request(false)));
    ASSERT_TRUE(outcome.isFailed());
    EXPECT_EQ(outcome.failure->code(), "batteryInfo.readBack.batteryModel");
    EXPECT_EQ(outcome.failure->message(), "Failed to read back batteryModel");
}

TEST_F(BatteryInfoWrite, CancelBetweenWriteAndVerifyKeepsTheFieldWritten)
{
    auto handle = scheduler.submit(QStringLiteral("batteryInfo.write"),
                                   std::make_unique<TaskBatteryInfoWrite>(transport, request(false)));
    auto running = scheduler.runNext();
    vc.clock.advanceUntil([&] { return !sim.requests().empty(); }); // the manufacturer write is out
    handle.cancel();
    run(std::move(running));
    EXPECT_TRUE(handle.outcome().value().isCancelled());
    EXPECT_EQ(writeCodes(sim), std::vector<int>{0xA9});
    EXPECT_EQ(sim.requests().size(), 1u) << "no read-back after the cancellation";
    EXPECT_EQ(sim.state().batteryTexts.manufacturer, "Maker Two");
}
