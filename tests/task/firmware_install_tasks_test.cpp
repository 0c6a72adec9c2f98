#include <gtest/gtest.h>

#include "firmware_package_writer.h"
#include "model/bms_model/task/task_download.h"
#include "model/bms_model/task/task_download_ota.h"
#include "task/task_test_support.h"
#include "tools/crc.h"

namespace {

using S = UpdateStep;

DownloadData imageOf(std::size_t length, int pageSize, int packSize)
{
    DownloadData d;
    d.data = sampleFirmwareImage(length);
    d.startAddress = 0x08004000;
    d.endAddress = d.startAddress + std::uint32_t(length);
    d.dataLength = std::uint32_t(length);
    d.crc32 = CRC::crc32(d.data);
    d.hardwareVersion = 0x0102;
    d.firmwareVersion = 0x0A05;
    d.pageSize = pageSize;
    d.packSize = packSize;
    d.mcuType = 1;
    d.bootBaudRate = QStringLiteral("115200");
    return d;
}

std::vector<int> progressOf(const std::vector<BmsDownloadState>& states, UpdateStep step)
{
    std::vector<int> values;
    for (const auto& s : states)
        if (s.updateStep == step)
            values.push_back(s.progress);
    return values;
}

class BootLoaderInstall : public TaskFixture {
protected:
    BootLoaderInstall()
    {
        DeviceInfo device;
        device.id = QStringLiteral("SIM");
        device.speed = QStringLiteral("9600");
        syncAwait(transport.connect(device));
        sim.state().bootLoader.restartSilenceMs = 100;
    }
    TaskOutcome<BmsDownloadState> install(const DownloadData& d, std::vector<BmsDownloadState>* progress = nullptr)
    {
        return runTask(std::make_unique<TaskDownload>(transport, d), progress);
    }
    QString speedNow() const { return transport.currentDevice() ? transport.currentDevice()->speed.value_or("") : "none"; }
    Bytes flashed(const DownloadData& d) const
    {
        return sim.state().bootLoader.flash.read(d.startAddress, std::uint32_t(d.data.size()));
    }
};

TEST_F(BootLoaderInstall, ErasesWritesChecksAndRestoresTheNormalSpeed)
{
    const DownloadData d = imageOf(2500, 1024, 256);
    std::vector<BmsDownloadState> progress;
    auto outcome = install(d, &progress);
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure->toString().toStdString();
    EXPECT_EQ(*outcome.result, (BmsDownloadState{S::success, 100}));
    EXPECT_EQ(progress.front(), (BmsDownloadState{S::init, 0}));
    EXPECT_EQ(progressOf(progress, S::eraseMcu), (std::vector<int>{40, 81, 100}));
    EXPECT_EQ(progressOf(progress, S::downloadMcu), (std::vector<int>{10, 20, 30, 40, 51, 61, 71, 81, 92, 100}));
    EXPECT_EQ(progress.back(), (BmsDownloadState{S::checkMcu, 0}));
    EXPECT_EQ(sim.state().bootLoader.erasedAddresses,
              (std::vector<std::uint32_t>{0x08004000, 0x08004400, 0x08004800}));
    std::vector<int> expected = {0x01, 0x01, 0x03, 0x03, 0x03};
    expected.insert(expected.end(), 10, 0x04);
    expected.push_back(0x06);
    EXPECT_EQ(requestCodes(), expected);
    EXPECT_EQ(flashed(d), d.data);
    EXPECT_EQ(speedNow(), "9600");
    EXPECT_EQ(transport.expectedReconnects(), 0);

    TaskDownload task(transport, d);
    EXPECT_EQ(task.getTaskParameters(),
              (Json{{"startAddress", 0x08004000}, {"pageSize", 1024}, {"packSize", 256}, {"mcuType", 1},
                    {"dataLength", 2500}}));
    EXPECT_EQ(task.getTaskResult(&*outcome.result), (Json{{"updateStep", "UpdateStep.success"}, {"progress", 100}}));
}

TEST_F(BootLoaderInstall, RetriesAnEraseAndTakesARunningCheckAsPassed)
{
    sim.state().bootLoader.failNextErases = 2;
    sim.state().bootLoader.check.replies = {{0, 2, 40}}; // writeRunning
    const DownloadData d = imageOf(2048, 1024, 512);
    auto outcome = install(d);
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure->toString().toStdString();
    const std::vector<int> codes = requestCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x03), 4);
    EXPECT_EQ(flashed(d), d.data);
}

TEST_F(BootLoaderInstall, FailuresNameTheStepAndLeaveTheNormalSpeed)
{
    struct Case {
        const char* code;
        std::function<void(BmsSimulator&, DownloadData&)> arrange;
        bool sendsNothing = false;
    };
    const Case cases[] = {
        {"download.image", [](BmsSimulator&, DownloadData& d) { d.packSize = 0; }, true},
        {"download.image", [](BmsSimulator&, DownloadData& d) { d.startAddress = 0xFFFFFF00; }, true},
        {"download.image", [](BmsSimulator&, DownloadData& d) { d.data = SharedBytes(); }, true},
        {"download.gotoBoot", [](BmsSimulator& s, DownloadData&) { s.faultsFor(0x01).silent = true; }},
        {"download.erase", [](BmsSimulator& s, DownloadData&) { s.state().bootLoader.failNextErases = 5; }},
        {"download.write", [](BmsSimulator& s, DownloadData&) { s.faultsFor(0x04).silent = true; }},
        {"download.check", [](BmsSimulator& s, DownloadData&) { s.state().bootLoader.check.replies = {{4, 1, 0}}; }},
        {"download.check", [](BmsSimulator& s, DownloadData&) { s.faultsFor(0x06).silent = true; }},
        // Last: the boot loader stays silent for a minute.
        {"download.bootHandshake", [](BmsSimulator& s, DownloadData&) { s.state().bootLoader.restartSilenceMs = 60000; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        sim.clearFaults();
        sim.clearLog();
        sim.state().bootLoader = SimBootLoader{};
        sim.state().bootLoader.restartSilenceMs = 100;
        DownloadData d = imageOf(1500, 1024, 256);
        c.arrange(sim, d);
        auto outcome = install(d);
        ASSERT_TRUE(outcome.failure.has_value());
        EXPECT_EQ(outcome.failure->code(), c.code);
        EXPECT_EQ(speedNow(), "9600");
        EXPECT_EQ(transport.expectedReconnects(), 0);
        if (c.sendsNothing)
            EXPECT_TRUE(sim.requests().empty());
    }
}

TEST_F(BootLoaderInstall, CancelledDuringTheWriteStopsWithoutRestoring)
{
    const DownloadData d = imageOf(4096, 1024, 256);
    auto handle = scheduler.submit(QStringLiteral("test.task"), std::make_unique<TaskDownload>(transport, d));
    int writes = 0;
    auto sub = handle.updates().subscribe([&](const auto& update) {
        if (update.data && update.data->updateStep == S::downloadMcu && ++writes == 3)
            handle.cancel();
    });
    run(scheduler.runNext());
    const auto outcome = handle.outcome().value();
    EXPECT_TRUE(outcome.isCancelled());
    EXPECT_EQ(speedNow(), "9600");
    EXPECT_TRUE(sim.state().bootLoader.active) << "no restore: the boot loader still runs";
}

class ModuleInstall : public TaskFixture {
protected:
    ModuleInstall() { transport.attachOtaModule(module); installOtaModuleHandlers(module, sim); }
    BmsSimulator module;
};

TEST_F(ModuleInstall, FollowsTheModuleUntilItProgrammedTheBms)
{
    DownloadData d = imageOf(1000, TaskDownloadOta::kPageSize, TaskDownloadOta::kPackSize);
    sim.state().bleModule.check.replies = {{2, 1, 0}, {3, 1, 0}, {0, 2, 40}, {0, 3, 0}};
    std::vector<BmsDownloadState> progress;
    auto outcome = runTask(std::make_unique<TaskDownloadOta>(transport, d), &progress);
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure->toString().toStdString();
    EXPECT_EQ(sim.state().bleModule.otaTimeout, std::optional<std::uint16_t>(1));
    const std::vector<BmsDownloadState> expectedHead = {{S::init, 0}, {S::eraseBle, 0}};
    EXPECT_EQ(std::vector<BmsDownloadState>(progress.begin(), progress.begin() + 2), expectedHead);
    EXPECT_EQ(progressOf(progress, S::downloadBle), (std::vector<int>{12, 25, 38, 51, 64, 76, 89, 100}));
    const std::vector<BmsDownloadState> expectedTail = {{S::checkCrcBle, 0}, {S::gotoBootMcu, 0}, {S::downloadMcu, 40}};
    EXPECT_EQ(std::vector<BmsDownloadState>(progress.end() - 3, progress.end()), expectedTail);
    EXPECT_EQ(*outcome.result, (BmsDownloadState{S::success, 100}));
    EXPECT_EQ(sim.state().bleModule.flash.read(d.startAddress, 1000), d.data);
}

TEST_F(ModuleInstall, ModuleFailuresNameTheStep)
{
    struct Case {
        const char* code;
        std::function<void(BmsSimulator& bms, BmsSimulator& module)> arrange;
    };
    const Case cases[] = {
        {"ota.timeout", [](BmsSimulator& bms, BmsSimulator&) { bms.faultsFor(0x09).silent = true; }},
        {"ota.erase", [](BmsSimulator& bms, BmsSimulator&) { bms.state().bleModule.failNextErases = 5; }},
        {"ota.write", [](BmsSimulator&, BmsSimulator& m) { m.faultsFor(0x04).silent = true; }},
        {"ota.check", [](BmsSimulator& bms, BmsSimulator&) { bms.state().bleModule.check.replies = {{0, 4, 0}}; }},
        {"ota.check", [](BmsSimulator&, BmsSimulator& m) { m.faultsFor(0x06).silent = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        sim.clearFaults();
        module.clearFaults();
        sim.state().bleModule = SimBleModule{};
        c.arrange(sim, module);
        auto outcome = runTask(std::make_unique<TaskDownloadOta>(
            transport, imageOf(600, TaskDownloadOta::kPageSize, TaskDownloadOta::kPackSize)));
        ASSERT_TRUE(outcome.failure.has_value());
        EXPECT_EQ(outcome.failure->code(), c.code);
    }
}

} // namespace
