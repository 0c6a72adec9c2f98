// A package made by the packaging tool installs through the device model over each of the
// four transports against the simulated BMS; the BMS ends up holding exactly the
// package's image. A link cut in the middle fails clearly and the next attempt succeeds.
#include <gtest/gtest.h>

#include "fakes/null_bms_model_telemetry.h"
#include "firmware_package_writer.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/download_file_model.h"
#include "support/package_key.h"
#include "support/transport_rigs.h"

namespace {

using S = UpdateStep;

class FirmwareInstallTest : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override
    {
        const bool can = std::string(GetParam().name).find("Can") != std::string::npos;
        layout.image = sampleFirmwareImage(6000);
        layout.pageSize = 2048; // over Bluetooth the module's own sizes apply
        layout.packSize = 256;
        layout.bootBaudRateWord = can ? (0x40000000u | 250) : 115200;
        {
            // Before the rig: the vendor-library rig installs deployment settings of its own.
            ScopedPackageKey key;
            DownloadFileModel packages;
            ASSERT_TRUE(packages.decodeDownloadFile(writeFirmwarePackage(layout, kTestPackageConstant)));
            image = packages.toDownloadData();
        }
        rig = GetParam().make();
        if (PtyBmsLink* line = rig->serialLink())
            line->setBootLoaderBaud(115200);
        state().bootLoader.leaveAfterIdleMs = 4000;
        state().bootLoader.pageSize = layout.pageSize; // the BMS's own erase page, as the package says
        ASSERT_TRUE(rig->connect(vc.clock)) << "the link did not come up";
        model.init(&rig->communication());
        ASSERT_TRUE(vc.clock.advanceUntil([&] { return model.latestDynamicData().has_value(); }, Millis(10000)));
    }
    void TearDown() override
    {
        model.deinit();
        if (rig)
            rig->disconnect(vc.clock);
        rig.reset();
    }
    SimBmsState& state() { return rig->bms().state(); }
    bool overBluetooth() const { return rig->otaModule() != nullptr; }

    TaskOutcome<BmsDownloadState> install(std::vector<BmsDownloadState>* progress = nullptr)
    {
        auto handle = model.setBmsDownloadFile(image, QStringLiteral("ctrl.firmwareDownload.local"));
        EXPECT_TRUE(model.firmwareTransfer());
        EXPECT_FALSE(model.configContext().has_value()) << "no configuration transfer while flashing";
        auto sub = handle.updates().subscribe([progress](const auto& update) {
            if (progress && update.data)
                progress->push_back(*update.data);
        });
        EXPECT_TRUE(vc.clock.advanceUntil([&] { return handle.outcome().isReady(); }, Millis(30 * 60 * 1000)));
        vc.clock.advance(Millis(1));
        EXPECT_FALSE(model.firmwareTransfer());
        return handle.outcome().value();
    }
    Bytes flashed() { return state().bootLoader.flash.read(image.startAddress, std::uint32_t(image.data.size())); }
    // Counts the image writes the BMS (or its module) took.
    int writes() { return overBluetooth() ? state().bleModule.writeCount : state().bootLoader.writeCount; }

    ScopedVirtualClock vc;
    std::unique_ptr<TransportRig> rig;
    NullBmsModelTelemetry telemetry;
    BmsModel model{&telemetry};
    FirmwarePackageLayout layout;
    DownloadData image;
};

TEST_P(FirmwareInstallTest, PackageInstallsAndTheBmsHoldsItsImage)
{
    std::vector<BmsDownloadState> progress;
    const auto outcome = install(&progress);
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure->toString().toStdString();
    EXPECT_EQ(outcome.result->updateStep, S::success);
    EXPECT_EQ(flashed(), paddedPackageImage(layout.image));
    EXPECT_EQ(state().version.firmwareVersion, layout.firmwareVersion);
    EXPECT_EQ(image.pageSize, 2048) << "the caller's image is not changed";
    if (overBluetooth())
        EXPECT_EQ(writes(), (6000 + 127) / 128) << "the module takes packs of 128";
    else
        EXPECT_EQ(writes(), (6000 + 255) / 256);
    EXPECT_EQ(rig->communication().currentDevice()->state, CommunicationState::connected);
    EXPECT_TRUE(model.isRunning());
    // The restarted BMS is polled again.
    EXPECT_TRUE(vc.clock.advanceUntil([&] { return model.latestDynamicData().has_value(); }, Millis(20000)));
}

TEST_P(FirmwareInstallTest, LinkCutMidwayFailsAndTheNextAttemptSucceeds)
{
    const int cutAt = 10;
    if (overBluetooth())
        state().bleModule.cutAfterWrites = cutAt;
    else
        state().bootLoader.cutAfterWrites = cutAt;
    const auto first = install();
    ASSERT_TRUE(first.isFailed());
    EXPECT_EQ(first.failure->code(), overBluetooth() ? "ota.write" : "download.write");
    EXPECT_TRUE(model.isRunning());
    EXPECT_NE(flashed(), paddedPackageImage(layout.image));

    vc.clock.advance(Millis(10000)); // the user tries again a little later
    const auto second = install();
    ASSERT_TRUE(second.succeeded()) << second.failure->toString().toStdString();
    EXPECT_EQ(flashed(), paddedPackageImage(layout.image));
}

INSTANTIATE_TEST_SUITE_P(AllTransports, FirmwareInstallTest, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
