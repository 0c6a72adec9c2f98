#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include "fakes/grantable_permissions.h"
#include "fakes/null_bms_model_telemetry.h"
#include "firmware_package_writer.h"
#include "firmware_update/firmware_update_service.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/download_file_model.h"
#include "sim_loopback_communication.h"
#include "sim_standard_handlers.h"
#include "support/cloud_release_script.h"
#include "support/hostile_files.h"
#include "support/loopback_http_server.h"
#include "support/package_key.h"
#include "support/virtual_clock.h"
#include "thingsboard/gateway_client.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/global_progress.h"
#include "view_model/ctrl_view_model.h"

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

class CtrlViewModelTest : public ::testing::Test {
protected:
    CtrlViewModelTest()
    {
        link.setConsentGate([] { return true; });
        installStandardHandlers(sim);
        sim.state().bootLoader.restartSilenceMs = 100;
        vc.clock.run(link.refreshDeviceList());
        DeviceInfo device;
        device.id = QStringLiteral("SIM");
        device.speed = QStringLiteral("9600");
        vc.clock.run(link.connect(device));

        GatewayConfig gateway;
        gateway.baseUrl = server.baseUrl();
        CtrlViewModel::Dependencies d;
        d.bmsModel = &bms;
        d.permissions = &permissions;
        d.packages = &packages;
        d.updates = std::make_unique<FirmwareUpdateService>(
            server.baseUrl(), std::make_unique<GatewayClient>(gateway),
            [](DeviceRegistration) -> QCoro::Task<void> { co_return; }, [this] { return cache.path(); });
        d.selectedTransport = [] { return QStringLiteral("COM"); };
        d.chooseFile = [this](QWidget*) { return chosen; };
        model = std::make_unique<CtrlViewModel>(std::move(d));
        context.resize(900, 700);
        context.show();
        model->init(&context);
    }
    ~CtrlViewModelTest() override
    {
        model.reset();
        bms.deinit();
        VirtualClock::drainEvents();
    }

    void attach()
    {
        bms.init(&link);
        ASSERT_TRUE(vc.clock.advanceUntil([&] { return bms.currentBatteryInfo().has_value(); }, Millis(10000)));
        vc.clock.advance(Millis(200));
    }
    QString writePackage(PackageFault fault = PackageFault::none)
    {
        const QString path = files.filePath(packageFaultName(fault) + ".zwp");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(toQByteArray(writeFirmwarePackage(layout, kTestPackageConstant, fault)));
        return path;
    }
    QString snack() const
    {
        AppSnackBar* bar = AppSnackBarHost::of(const_cast<QWidget*>(&context)).current();
        return bar ? bar->message() : QString();
    }
    template<typename T>
    T run(QCoro::Task<T> task) { return vc.clock.run(std::move(task)); }
    void run(QCoro::Task<void> task) { vc.clock.run(std::move(task)); }

    ScopedVirtualClock vc;
    ScopedPackageKey key;
    BmsSimulator sim;
    SimLoopbackCommunication link{sim};
    NullBmsModelTelemetry telemetry;
    BmsModel bms{&telemetry};
    GrantablePermissions permissions;
    DownloadFileModel packages;
    LoopbackHttpServer server;
    QTemporaryDir cache;
    QTemporaryDir files;
    std::optional<QString> chosen;
    FirmwarePackageSpec layout = [] {
        FirmwarePackageSpec s;
        s.image = sampleFirmwareImage(3000);
        return s;
    }();
    QWidget context;
    std::unique_ptr<CtrlViewModel> model;
};

TEST_F(CtrlViewModelTest, LocalPackageSelectedAndInstalled)
{
    attach();
    chosen = writePackage();
    run(model->openDownloadFile());
    EXPECT_EQ(snack(), "Operation successful");
    EXPECT_EQ(model->source(), FirmwarePackageSource::local);
    EXPECT_EQ(model->version(), "10.5");
    EXPECT_EQ(model->hardwareType(), "ZWB-16S");
    EXPECT_EQ(model->fileName(), "none.zwp");
    EXPECT_EQ(model->stepText(), "Firmware ready");
    EXPECT_FALSE(model->fileDate().isEmpty());
    ASSERT_TRUE(model->canStartDownload());

    EXPECT_TRUE(run(model->startDownload()));
    EXPECT_EQ(model->stepText(), "Operation successful");
    EXPECT_EQ(model->progress(), 1.0);
    EXPECT_EQ(snack(), "Operation successful");
    EXPECT_FALSE(model->installing());
    EXPECT_FALSE(GlobalProgress::of(&context).isVisible());
    EXPECT_EQ(sim.state().bootLoader.flash.read(layout.startAddress, 3008), paddedPackageImage(layout.image));
    EXPECT_EQ(model->source(), FirmwarePackageSource::local) << "the selection stays for another device";
}

TEST_F(CtrlViewModelTest, BadPackagesChangeNothing)
{
    attach();
    chosen = writePackage();
    run(model->openDownloadFile());
    const auto before = model->preparedImage();
    for (PackageFault fault : allPackageFaults()) {
        SCOPED_TRACE(packageFaultName(fault).toStdString());
        chosen = writePackage(fault);
        run(model->openDownloadFile());
        EXPECT_EQ(snack(), "Operation failed");
        EXPECT_EQ(model->preparedImage(), before);
        EXPECT_EQ(model->fileName(), "none.zwp");
    }
    chosen = files.filePath("missing.zwp");
    run(model->openDownloadFile());
    EXPECT_EQ(snack(), "Operation failed");
    chosen.reset();
    run(model->openDownloadFile());
    EXPECT_EQ(snack(), "Cancel");
    EXPECT_EQ(model->preparedImage(), before);
}

TEST_F(CtrlViewModelTest, PicksThatAreNoPackageFileFailWithoutBlockingOrReadingThem)
{
    attach();
    chosen = writePackage();
    run(model->openDownloadFile());
    const auto before = model->preparedImage();
    std::vector<HostileFile> picks = makeHostileFiles(files.path(), QStringLiteral(".zwp"));
    // Above the largest package there can be; sparse, so it takes no room.
    const QString huge = files.filePath(QStringLiteral("huge.zwp"));
    QFile hugeFile(huge);
    ASSERT_TRUE(hugeFile.open(QIODevice::WriteOnly));
    ASSERT_TRUE(hugeFile.resize(DownloadFileModel::kMaxFileBytes + 1));
    hugeFile.close();
    picks.push_back({"a file above 4 GiB", huge});
    for (const HostileFile& pick : picks) {
        chosen = pick.path;
        run(model->openDownloadFile());
        EXPECT_EQ(snack(), "Operation failed") << pick.what;
        EXPECT_EQ(model->preparedImage(), before) << pick.what;
        EXPECT_EQ(model->fileName(), "none.zwp") << pick.what;
    }
}

TEST_F(CtrlViewModelTest, FailedInstallationKeepsTheSelectionForAnotherTry)
{
    EXPECT_FALSE(run(model->startDownload()));
    EXPECT_EQ(snack(), "Please select file first");

    attach();
    chosen = writePackage();
    run(model->openDownloadFile());
    sim.faultsFor(0x04).silent = true;
    EXPECT_FALSE(run(model->startDownload()));
    EXPECT_EQ(model->stepText(), "Error");
    EXPECT_EQ(snack(), "Error");
    EXPECT_FALSE(GlobalProgress::of(&context).isVisible());
    EXPECT_TRUE(model->canStartDownload());

    sim.clearFaults();
    vc.clock.advance(Millis(1000));
    EXPECT_TRUE(run(model->startDownload()));
    EXPECT_EQ(model->stepText(), "Operation successful");
}

// An automatic check once the device's identity is complete, its offer selected, and the
// cloud release downloaded, verified and installed.
TEST_F(CtrlViewModelTest, CloudReleaseFromAnAutomaticCheck)
{
    const QByteArray file = toQByteArray(sampleFirmwareImage(4096, 7));
    const QByteArray sha = QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex();
    server.setHandler(cloudReleaseScript(file, QStringLiteral("3.6")));
    permissions.grant({QStringLiteral("firmware.upgrade")});
    std::vector<FirmwareUpdateOffer> offers;
    QObject::connect(model.get(), &CtrlViewModel::firmwareOffers, model.get(),
                     [&](const FirmwareUpdateOffer& o) { offers.push_back(o); });
    attach();
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return model->cloudState() == FirmwareCloudState::available; }, Millis(10000)));
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(model->source(), FirmwarePackageSource::cloud);
    EXPECT_EQ(model->version(), "3.6");
    EXPECT_EQ(model->knownModel(), "ZW-BMS-16S");

    vc.clock.advance(Millis(2000)); // more polls of the same device: no second check
    EXPECT_EQ(server.requestsTo("/v1/devices/ZWB-1234/ota").size(), 1u);

    EXPECT_TRUE(run(model->startDownload()));
    EXPECT_EQ(model->stepText(), "Operation successful");
    EXPECT_EQ(sim.state().bootLoader.flash.read(0x08004000, 4096), toBytes(file));
    EXPECT_FALSE(QFile::exists(cache.filePath("quorvane/ota/" + sha + ".bin"))) << "deleted after installing";
}

} // namespace
