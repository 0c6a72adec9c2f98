/*
 * Runs the control page's view model and its firmware card against a simulated BMS, a local HTTP
 * server and a virtual clock, and checks what the user would see: snack bar texts, card labels,
 * and whether an installation can start. A test puts a path in the fixture's `chosen` field or
 * scripts the server, starts a coroutine of the model on the virtual clock, and then reads the
 * model, the card and the simulator's flash. The BMS is attached by the test itself, so server
 * scripts and permissions that the automatic update check depends on are set before that. The
 * tests cover local packages, refused input, cloud releases, and texts in English and Chinese.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>

#include "support/work_teardown.h"
#include "core/deployment_settings.h"
#include "fakes/grantable_permissions.h"
#include "fakes/null_bms_model_telemetry.h"
#include "firmware_package_writer.h"
#include "fake_vendor_can_device.h"
#include "firmware_update/firmware_update_service.h"
#include "generated/app_localizations.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/communication/gc_can_communication.h"
#include "model/bms_model/download_file_model.h"
#include "sim_loopback_communication.h"
#include "sim_standard_handlers.h"
#include "support/cloud_release_script.h"
#include "support/hostile_files.h"
#include "support/loopback_http_server.h"
#include "support/package_key.h"
#include "support/virtual_clock.h"
#include "thingsboard/gateway_client.h"
#include "view/pages/ctrl/ctrl_firmware_card.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/global_progress.h"
#include "view_model/ctrl_view_model.h"
#include "support/test_paths.h"
#include "support/qstring_printer.h"

namespace {

// What the process's reads brought in so far, all threads together.
qint64 bytesReadByThisProcess()
{
    // The kernel's rchar counter adds up what read calls returned, whether it came from the disk,
    // the page cache or a socket. It only grows, so a caller takes it before and after a step and
    // uses the difference.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // A line looks like "rchar: 12345": the six characters of the label are cut off and the blank
    // before the number is trimmed. The result is -1 when the file cannot be opened or has no such
    // line.
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// Holds one complete setup for each test: simulator, connected link, model and server. The
// constructor connects the link but leaves the BMS model detached, so that a test can act before
// attach() or arrange what the first polls will meet.
class CtrlViewModelTest : public ::testing::Test {
protected:
    CtrlViewModelTest()
    {
        link.setConsentGate([] { return true; });
        // The handlers are what lets the simulator answer, so they are in place before the link is
        // refreshed and connected below.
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
        // The service gets the loopback server's address both for itself and for its gateway
        // client, so one script answers update checks and downloads. The registration callback
        // does nothing, and downloads go to a temporary directory that disappears with the
        // fixture.
        d.updates = std::make_unique<FirmwareUpdateService>(
            server.baseUrl(), std::make_unique<GatewayClient>(gateway),
            [](DeviceRegistration) -> QCoro::Task<void> { co_return; }, [this] { return cache.path(); });
        d.selectedTransport = [] { return QStringLiteral("COM"); };
        // `chosen` is read when the dialog would open and not when the model is built. A test
        // therefore sets it just before openDownloadFile(), and an empty optional stands for a
        // cancelled dialog.
        d.chooseFile = [this](QWidget*) { return chosen; };
        model = std::make_unique<CtrlViewModel>(std::move(d));
        context.resize(900, 700);
        context.show();
        model->init(&context);
    }
    // The model goes first because it was given pointers to the BMS model, the permissions, the
    // packages and the context widget. The BMS model's work is then waited out and the remaining
    // events are delivered while the members they may refer to still exist.
    ~CtrlViewModelTest() override
    {
        model.reset();
        stopAndWaitOut(bms);
        VirtualClock::drainEvents();
    }

    // Starts the BMS model on the connected link and waits up to 10 s of virtual time for its
    // first battery information. The ASSERT leaves only this function when it fails: the calling
    // test records the failure and runs on.
    void attach()
    {
        bms.init(&link);
        ASSERT_TRUE(vc.clock.advanceUntil([&] { return bms.currentBatteryInfo().has_value(); }, Millis(10000)));
        vc.clock.advance(Millis(200));
    }
    // Writes the layout's package, with one fault if asked, and returns its path. The file is
    // named after the fault, so a good package is "none.zwp" and writing it again replaces it. The
    // local QFile closes on return, so the contents are on file before a caller opens the path.
    QString writePackage(PackageFault fault = PackageFault::none)
    {
        const QString path = files.filePath(packageFaultName(fault) + ".zwp");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(toQByteArray(writeFirmwarePackage(layout, kTestPackageConstant, fault)));
        return path;
    }
    // An empty string means that no snack bar is current. The cast is there because the host is
    // looked up by a non-const widget while this method is const.
    QString snack() const
    {
        AppSnackBar* bar = AppSnackBarHost::of(const_cast<QWidget*>(&context)).current();
        return bar ? bar->message() : QString();
    }
    template<typename T>
    T run(QCoro::Task<T> task) { return vc.clock.run(std::move(task)); }
    void run(QCoro::Task<void> task) { vc.clock.run(std::move(task)); }

    // Declared first and so destroyed last: the link, the models and the server are built after
    // the virtual clock is in place and are gone before it is taken away.
    ScopedVirtualClock vc;
    // Packages load only while a package key is set, as the test without a key shows, so this one
    // is held for the whole life of the fixture.
    ScopedPackageKey key;
    BmsSimulator sim;
    // The link refers to the simulator above it, and the BMS model further down refers to the
    // telemetry above it. Members are destroyed in reverse order, so moving a user above what it
    // uses would leave it with a dangling reference.
    SimLoopbackCommunication link{sim};
    NullBmsModelTelemetry telemetry;
    BmsModel bms{&telemetry};
    GrantablePermissions permissions;
    DownloadFileModel packages;
    LoopbackHttpServer server;
    QTemporaryDir cache;
    QTemporaryDir files;
    std::optional<QString> chosen;
    // Only the image is set and the other header fields keep their defaults. The 3000 bytes are
    // not the length that reaches the flash: the image is padded to 3008.
    FirmwarePackageLayout layout = [] {
        FirmwarePackageLayout s;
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
    run(model->firmware().openDownloadFile());
    EXPECT_EQ(snack(), "Operation successful");
    EXPECT_EQ(model->firmware().source(), FirmwarePackageSource::local);
    // The version and the hardware type are not set anywhere in this test. They are the layout's
    // default header fields, read back out of the written package, while the file name comes from
    // the path that writePackage() chose.
    EXPECT_EQ(model->firmware().version(), "10.5");
    EXPECT_EQ(model->firmware().hardwareType(), "ZWB-16S");
    EXPECT_EQ(model->firmware().fileName(), "none.zwp");
    EXPECT_EQ(model->firmware().stepText(), "Firmware ready");
    EXPECT_FALSE(model->firmware().fileDate().isEmpty());
    ASSERT_TRUE(model->firmware().canStartDownload());

    EXPECT_TRUE(run(model->firmware().startDownload()));
    EXPECT_EQ(model->firmware().stepText(), "Operation successful");
    EXPECT_EQ(model->firmware().progress(), 1.0);
    EXPECT_EQ(snack(), "Operation successful");
    EXPECT_FALSE(model->firmware().installing());
    EXPECT_FALSE(GlobalProgress::of(&context).isVisible());
    // Reads the simulator's flash itself instead of relying on the reported success: 3008 bytes
    // from the start address must be the 3000 image bytes followed by 8 bytes of padding.
    EXPECT_EQ(sim.state().bootLoader.flash.read(layout.startAddress, 3008), paddedPackageImage(layout.image));
    EXPECT_TRUE(model->firmware().preparedImage()->data.sharesBufferWith(packages.data))
        << "one image in memory: the selection's is the package model's";
    EXPECT_EQ(model->firmware().source(), FirmwarePackageSource::local) << "the selection stays for another device";
}

// A refused file unloads the package loaded before it: the card says why and nothing is left
// to install, so that one click cannot flash the file the user did not choose.
TEST_F(CtrlViewModelTest, ARefusedPackageUnloadsTheOneLoadedBefore)
{
    attach();
    // The headline stays; the second line says what is wrong with the file.
    const QString notAPackage = QStringLiteral("The file is not a firmware package");
    const QString header = QStringLiteral("The package's header does not describe a flashable image");
    // One expected cause for each fault the writer can produce. Several faults share a text: a
    // wrong magic, a file cut short and invalid UTF-8 all read as no package, while sizes and
    // addresses that do not fit together read as a bad header.
    const std::map<PackageFault, QString> causes = {
        {PackageFault::wrongMagic, notAPackage},
        {PackageFault::lowerCaseMagic, notAPackage},
        {PackageFault::formatVersion3, QStringLiteral("The package's format version is not supported")},
        {PackageFault::badCrc, QStringLiteral("The CRC-32 of the image does not match: the package is damaged or made "
                                              "with another package key")},
        {PackageFault::cutShort, notAPackage},
        {PackageFault::zeroPageSize, header},
        {PackageFault::zeroPackSize, header},
        {PackageFault::dataLengthPastPayload, header},
        {PackageFault::startAfterEnd, header},
        {PackageFault::imageBeyondEnd, header},
        {PackageFault::bootBaudBit31, header},
        {PackageFault::invalidUtf8Text, notAPackage},
    };
    // Run before each refusal, because a refusal unloads the package. Without it the second round
    // would find nothing loaded and could not show that the refusal removed anything.
    const auto loadGood = [this] {
        chosen = writePackage();
        run(model->firmware().openDownloadFile());
        ASSERT_TRUE(model->firmware().canStartDownload());
        ASSERT_TRUE(model->firmware().preparedImage());
    };
    // Checks the refusal in all places where it shows: the snack bar has the cause below its
    // headline, the card has the cause alone, and the image, source, file name, version and
    // progress are back to their empty values.
    const auto expectNothingToInstall = [this](const QString& cause) {
        EXPECT_EQ(snack(), QStringLiteral("Operation failed\n") + cause);
        EXPECT_EQ(model->firmware().failureReason(), cause) << "the card shows the refusal";
        EXPECT_FALSE(model->firmware().preparedImage());
        EXPECT_FALSE(model->firmware().canStartDownload());
        EXPECT_EQ(model->firmware().source(), FirmwarePackageSource::none);
        EXPECT_TRUE(model->firmware().fileName().isEmpty());
        EXPECT_TRUE(model->firmware().version().isEmpty());
        EXPECT_EQ(model->firmware().progress(), 0.0);
    };
    for (PackageFault fault : allPackageFaults()) {
        SCOPED_TRACE(packageFaultName(fault).toStdString());
        loadGood();
        chosen = writePackage(fault);
        run(model->firmware().openDownloadFile());
        // A fault added to the writer without a cause in the map stops the test here with a
        // readable failure, before at() would throw.
        ASSERT_TRUE(causes.count(fault));
        expectNothingToInstall(causes.at(fault));
        // Starting after a refusal returns false and replaces the message with the request for a
        // file, which shows that the refused file was not kept as the selection.
        EXPECT_FALSE(run(model->firmware().startDownload()));
        EXPECT_EQ(snack(), "Please select file first");
    }
    loadGood();
    // This name is never written, so the path leads nowhere and opening it fails before there are
    // any contents to judge.
    chosen = files.filePath("missing.zwp");
    run(model->firmware().openDownloadFile());
    expectNothingToInstall(QStringLiteral("The file cannot be read"));
    // A cancelled dialog refuses no file: what was loaded stays.
    loadGood();
    const auto loaded = model->firmware().preparedImage();
    // The empty optional is the cancelled dialog. It takes another path than a refusal: the
    // message is only "Cancel", and the image must equal the one remembered just before.
    chosen.reset();
    run(model->firmware().openDownloadFile());
    EXPECT_EQ(snack(), "Cancel");
    EXPECT_EQ(model->firmware().preparedImage(), loaded);
    EXPECT_TRUE(model->firmware().canStartDownload());
}

TEST_F(CtrlViewModelTest, APackageWithoutAKeyInTheDeploymentSettingsNamesTheSetting)
{
    attach();
    chosen = writePackage();
    // The null entry leaves the settings object empty, so the key is missing. The other has 8
    // hexadecimal digits where 32 are needed, so the key is present but malformed. Each has its
    // own message, and both name the setting.
    const struct {
        const char* key;
        const char* cause;
    } cases[] = {{nullptr, "The deployment settings have no firmware package key (firmwarePackageKey)"},
                 {"00112233", "The firmware package key of the deployment settings (firmwarePackageKey) is not 32 "
                              "hexadecimal digits"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        Json values = Json::object();
        if (c.key)
            values[DeploymentSettings::kFirmwarePackageKey] = c.key;
        const DeploymentSettings settings(values);
        // The settings are swapped after the model was built, and the message still follows them,
        // so the key is looked up when a file is opened. The instance is a pointer to this round's
        // local object and is taken back before that object goes out of scope.
        DeploymentSettings::setInstance(&settings);
        run(model->firmware().openDownloadFile());
        DeploymentSettings::setInstance(nullptr);
        EXPECT_EQ(snack(), QStringLiteral("Operation failed\n") + QString::fromLatin1(c.cause));
        EXPECT_FALSE(snack().contains(QStringLiteral("00112233"))) << "the setting by its name, never its value";
        EXPECT_FALSE(model->firmware().preparedImage());
    }
}

TEST_F(CtrlViewModelTest, RefusedSerialsAndCalibrationsSayWhy)
{
    attach();
    const struct {
        const char* prefix;
        const char* number;
        // Each case breaks one rule and keeps the other field valid, so the message can have one
        // cause only. 4294967296 is 2^32, one above the largest 32-bit value, and the last prefix
        // has 17 letters where 16 bytes are allowed.
        const char* cause;
    } cases[] = {{"", "12", "The serial number's prefix is empty"},
                 {"ZWB", "", "The serial number is empty"},
                 {"ZWB", "4294967296", "The serial number must be a whole number from 0 to 4294967295"},
                 {"ZWB", "12a", "The serial number must be a whole number from 0 to 4294967295"},
                 {"ABCDEFGHIJKLMNOPQ", "12", "The serial number's prefix is longer than 16 bytes"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        // setBmsSerial() takes no arguments: it works from the texts handed over here, so both are
        // set in every round and nothing remains from the case before.
        model->bmsSerialPrefixChanged(QString::fromLatin1(c.prefix));
        model->bmsSerialNumberChanged(QString::fromLatin1(c.number));
        run(model->setBmsSerial());
        EXPECT_EQ(snack(), QStringLiteral("Operation failed\n") + QString::fromLatin1(c.cause));
    }
    // One below the smallest accepted current, 1000 mA.
    model->bmsCurrentCalibrationChanged(QStringLiteral("999"));
    run(model->setBmsCurrentCalibration());
    EXPECT_EQ(snack(), "Operation failed\nThe calibration current must be a whole number of at least 1000 mA");
}

// Every command pressed before a BMS is attached says so and is never sent, neither then nor
// to the BMS attached afterwards.
TEST_F(CtrlViewModelTest, CommandsWithoutAnAttachedBmsSayNoBmsIsConnected)
{
    // Differs from the simulator's own serial number, 1234. If the serial command were kept and
    // sent after attaching, the check at the end of the test would find 5678.
    model->bmsSerialNumberChanged(QStringLiteral("5678"));
    const struct {
        const char* name;
        QCoro::Task<void> (CtrlViewModel::*command)();
    } commands[] = {{"current offset", &CtrlViewModel::setBmsCurrentOffset},
                    {"current calibration", &CtrlViewModel::setBmsCurrentCalibration},
                    {"time calibration", &CtrlViewModel::setBmsTimeCalibration},
                    {"serial", &CtrlViewModel::setBmsSerial},
                    {"reset", &CtrlViewModel::setBmsReset},
                    {"factory reset", &CtrlViewModel::setBmsFactoryReset}};
    const QDateTime clockBefore = sim.state().clockBase;
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        // All six commands give the same text, so the bar of the previous command is dismissed
        // first. Otherwise a command that says nothing would pass on its predecessor's message.
        if (AppSnackBar* bar = AppSnackBarHost::of(&context).current())
            bar->dismiss();
        run(((*model).*c.command)());
        EXPECT_EQ(snack(), "Error\nNo BMS is connected");
    }
    EXPECT_TRUE(model->lastCalibratedTime().isEmpty());

    attach();
    // Read after attach(), the first moment at which a command held back could have reached the
    // simulator. Each counter or value belongs to one of the commands above and must be as it was
    // before.
    EXPECT_EQ(sim.state().restartCount, 0u);
    EXPECT_EQ(sim.state().factoryResetCount, 0);
    EXPECT_EQ(sim.state().serialNumber, 1234u);
    EXPECT_EQ(sim.state().calibration.saveCount, 0);
    EXPECT_EQ(sim.state().clockBase, clockBefore);
}

// A serial boot speed in a package installed over the vendor-library CAN adapter: the link
// cannot be opened at that rate, and the message says so below its headline.
TEST(CtrlViewModelOnCan, APackageWhoseBootBitRateDoesNotFitTheLinkSaysSo)
{
    ScopedVirtualClock vc;
    // The extra setting points the vendor library path at the fake library from the build
    // directory. It is in place before the device list is refreshed, since the adapter is reached
    // through that library.
    ScopedPackageKey key(Json{{DeploymentSettings::kVendorCanLibraryPath, TestPaths::build("/bin/libfakecan.so").toStdString()}});
    // The fake device is one instance for the whole process, so its state would carry over between
    // tests. It is reset here as well as at the end because a failed ASSERT leaves the test body
    // early and skips the lines below it.
    FakeVendorCanDevice::instance().reset();
    installStandardHandlers(FakeVendorCanDevice::instance().simulator());
    GcCanCommunication can;
    can.setConsentGate([] { return true; });
    vc.clock.run(can.refreshDeviceList());
    DeviceInfo channel = can.deviceTable().find(QStringLiteral("GC_CAN1"))->copy();
    channel.speed = QStringLiteral("250k");
    ASSERT_TRUE(vc.clock.run(can.connect(channel)));
    NullBmsModelTelemetry telemetry;
    BmsModel bms(&telemetry);
    bms.setConsentGate([] { return true; });
    GrantablePermissions permissions;
    DownloadFileModel packages;
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("serial-boot.zwp"));
    {
        // The package is well formed and loads without complaint. Only its boot speed does not
        // suit a CAN link, so the refusal comes when the installation starts and not when the file
        // is opened. The block closes the file before the model reads it.
        FirmwarePackageLayout package;
        package.image = sampleFirmwareImage(3000);
        package.bootBaudRateWord = 115200; // a serial speed
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(toQByteArray(writeFirmwarePackage(package, kTestPackageConstant, PackageFault::none)));
    }
    // No update service is set here: the package comes from a local file and this test makes no
    // update check.
    CtrlViewModel::Dependencies d;
    d.bmsModel = &bms;
    d.permissions = &permissions;
    d.packages = &packages;
    d.selectedTransport = [] { return QStringLiteral("GC_CAN"); };
    d.chooseFile = [path](QWidget*) { return std::optional<QString>(path); };
    QWidget context;
    context.resize(900, 700);
    context.show();
    {
        // The model lives in its own block so that it is disposed of and destroyed before the BMS
        // model is detached and while the context widget still exists.
        CtrlViewModel model(std::move(d));
        model.init(&context);
        bms.init(&can);
        ASSERT_TRUE(vc.clock.advanceUntil([&] { return bms.currentBatteryInfo().has_value(); }, Millis(10000)));
        vc.clock.run(model.firmware().openDownloadFile());
        ASSERT_TRUE(model.firmware().canStartDownload());
        // The file was accepted a moment ago, so this false result comes from the installation.
        // 115200 would be an ordinary rate for a serial port, but the link here was opened as CAN
        // at 250k.
        EXPECT_FALSE(vc.clock.run(model.firmware().startDownload()));
        AppSnackBar* bar = AppSnackBarHost::of(&context).current();
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->message(), QStringLiteral("Error\nThe link could not be opened at the package's boot bit rate 115200: "
                                                 "it does not fit this transport"));
        model.dispose();
    }
    bms.deinit();
    VirtualClock::drainEvents();
    FakeVendorCanDevice::instance().reset();
}

TEST_F(CtrlViewModelTest, PicksThatAreNoPackageFileFailWithoutBlockingOrReadingThem)
{
    attach();
    chosen = writePackage();
    run(model->firmware().openDownloadFile());
    const auto before = model->firmware().preparedImage();
    std::vector<HostileFile> picks = makeHostileFiles(files.path(), QStringLiteral(".zwp"));
    // Above the largest package there can be; sparse, so it takes no room.
    const QString huge = files.filePath(QStringLiteral("huge.zwp"));
    QFile hugeFile(huge);
    ASSERT_TRUE(hugeFile.open(QIODevice::WriteOnly));
    // One byte above the model's limit, so this is the smallest file that is refused for its size.
    ASSERT_TRUE(hugeFile.resize(DownloadFileModel::kMaxFileBytes + 1));
    hugeFile.close();
    picks.push_back({"a file above 4 GiB", huge});
    // Each round first loads the good package again and checks it against the first one. The empty
    // image afterwards is then the work of the bad pick and not left over from the round before.
    for (const HostileFile& pick : picks) {
        chosen = writePackage();
        run(model->firmware().openDownloadFile());
        ASSERT_EQ(model->firmware().preparedImage(), before);
        chosen = pick.path;
        run(model->firmware().openDownloadFile());
        // Only the headline and the line break are compared, because the cause differs from file
        // to file. The break still requires that a second line can follow, so a bare headline
        // fails.
        EXPECT_TRUE(snack().startsWith(QStringLiteral("Operation failed\n"))) << pick.what << ": " << snack().toStdString();
        EXPECT_FALSE(model->firmware().preparedImage()) << pick.what << ": the package before is unloaded";
        EXPECT_TRUE(model->firmware().fileName().isEmpty()) << pick.what;
    }
}

// A large pick that cannot be a package is refused on its first bytes: the rest of the file
// is never read (the process's read count stays far below the file's size).
TEST_F(CtrlViewModelTest, ALargeFileThatIsNoPackageIsRefusedWithoutReadingIt)
{
    // 1 GiB. The test allows a sixteenth of it, 64 MiB, to be read while the file is opened, which
    // leaves room for reads by other threads of the process but not for reading the file through.
    constexpr qint64 kSize = qint64(1) << 30;
    attach();
    chosen = writePackage();
    run(model->firmware().openDownloadFile());
    ASSERT_TRUE(model->firmware().preparedImage());
    const QString header = QStringLiteral("The package's header does not describe a flashable image");
    // A valid package's header that says its image is larger than the file.
    QByteArray tooLong = toQByteArray(writeFirmwarePackage(layout, kTestPackageConstant)).left(256);
    // Overwrites bytes 62 to 65 and 66 to 69 with FF FF FF F0. In either byte order that is a
    // number of about 4 billion, well above the file's 1073741824 bytes, while the magic and the
    // version before it stay valid.
    for (int at : {62, 66}) // end address, data length
        tooLong.replace(at, 4, QByteArray("\xFF\xFF\xFF\xF0", 4));
    const struct {
        const char* name;
        QByteArray header; // empty: zeros only
        QString cause;
    } cases[] = {
        {"zeros", {}, QStringLiteral("The file is not a firmware package")},
        {"another magic", toQByteArray(writeFirmwarePackage(layout, kTestPackageConstant, PackageFault::wrongMagic)).left(256),
         QStringLiteral("The file is not a firmware package")},
        {"format version 3",
         toQByteArray(writeFirmwarePackage(layout, kTestPackageConstant, PackageFault::formatVersion3)).left(256),
         QStringLiteral("The package's format version is not supported")},
        {"an image larger than the file", tooLong, header},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = files.filePath(QStringLiteral("large.zwp"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The header goes in first and resize() then extends the file with zeros behind it. With
        // an empty header nothing is written and the whole file reads as zeros. The same path
        // serves every case, hence the truncation when opening.
        file.write(c.header);
        ASSERT_TRUE(file.resize(kSize)); // sparse: it takes no room
        file.close();
        chosen = path;
        // Taken after the file has been made, so that the difference covers just the opening by
        // the model.
        const qint64 readBefore = bytesReadByThisProcess();
        run(model->firmware().openDownloadFile());
        EXPECT_LT(bytesReadByThisProcess() - readBefore, kSize / 16);
        EXPECT_EQ(snack(), QStringLiteral("Operation failed\n") + c.cause);
        EXPECT_FALSE(model->firmware().preparedImage()) << "the package before is unloaded";
    }
}

TEST_F(CtrlViewModelTest, FailedInstallationKeepsTheSelectionForAnotherTry)
{
    // Neither a file nor a BMS is there yet, and the message asks for the file: the selection is
    // checked before the connection.
    EXPECT_FALSE(run(model->firmware().startDownload()));
    EXPECT_EQ(snack(), "Please select file first");

    attach();
    chosen = writePackage();
    run(model->firmware().openDownloadFile());
    // The silence is set for 0x04 alone, so the package still loads and the installation starts
    // before it fails. No cause is known in this case, and the snack bar shows its headline
    // without a second line.
    sim.faultsFor(0x04).silent = true;
    EXPECT_FALSE(run(model->firmware().startDownload()));
    EXPECT_EQ(model->firmware().stepText(), "Error");
    EXPECT_EQ(snack(), "Error");
    EXPECT_FALSE(GlobalProgress::of(&context).isVisible());
    EXPECT_TRUE(model->firmware().canStartDownload());

    sim.clearFaults();
    vc.clock.advance(Millis(1000));
    // No file is opened again before this second attempt. It succeeds with the selection that the
    // failed one left behind.
    EXPECT_TRUE(run(model->firmware().startDownload()));
    EXPECT_EQ(model->firmware().stepText(), "Operation successful");
}

// The boot loader's check of the written image fails: the snack bar says why below its
// headline, and the firmware card keeps the reason after the bar has gone, until the next
// attempt, which succeeds.
TEST_F(CtrlViewModelTest, AFailedFlashCheckSaysWhyAndTheCardKeepsTheReason)
{
    attach();
    chosen = writePackage();
    run(model->firmware().openDownloadFile());
    CtrlFirmwareCard card(model->firmware());
    // Refreshes the card first, since its labels show what the last refresh put there. It asks
    // isHidden() and not isVisible() because the card is never shown in this test, which would
    // make every label in it count as invisible.
    const auto shownReason = [&card] {
        card.refresh(ResponsiveLayout::desktop);
        return card.failureReasonLabel()->isHidden() ? QString() : card.failureReasonLabel()->text();
    };
    EXPECT_EQ(shownReason(), "");

    sim.state().bootLoader.check.replies = {{4, 1, 0}}; // the image's CRC does not match
    EXPECT_FALSE(run(model->firmware().startDownload()));
    EXPECT_EQ(snack(), "Error\nMCU flash verification failed");
    EXPECT_EQ(model->firmware().stepText(), "Error");
    EXPECT_EQ(model->firmware().failureReason(), "MCU flash verification failed");
    EXPECT_EQ(shownReason(), "MCU flash verification failed");
    EXPECT_FALSE(GlobalProgress::of(&context).isVisible());

    // Ten seconds of virtual time let the snack bar run out. The card is then read again, so the
    // reason it shows must come from the firmware model and not from the bar.
    vc.clock.advance(Millis(10000));
    AppSnackBar* bar = AppSnackBarHost::of(&context).current();
    EXPECT_TRUE(!bar || !bar->isVisible()) << "the snack bar stayed";
    EXPECT_EQ(shownReason(), "MCU flash verification failed") << "the reason went with the snack bar";

    // Puts the boot loader's check back to its default, so the next attempt passes. Its success
    // must also clear the reason that the card was keeping.
    sim.state().bootLoader.check = {};
    EXPECT_TRUE(run(model->firmware().startDownload()));
    EXPECT_EQ(model->firmware().stepText(), "Operation successful");
    EXPECT_EQ(shownReason(), "");
}

// The current version and the BMS type come from the BMS's polls: when it stops answering
// or is detached they show dimmed, as the monitor shows its values, and the card is told.
TEST_F(CtrlViewModelTest, TheVersionsOfABmsThatNoLongerAnswersShowDimmed)
{
    CtrlFirmwareCard card(model->firmware());
    int changes = 0;
    // Counts the change signals apart from the card's own refresh, because dimmed() refreshes by
    // hand and would hide a missing signal.
    QObject::connect(&model->firmware(), &CtrlFirmwareFlow::changed, &card, [&changes] { ++changes; });
    const auto dimmed = [&card] {
        card.refresh(ResponsiveLayout::desktop);
        return card.identityDimmed();
    };
    attach();
    ASSERT_FALSE(model->firmware().currentFirmwareVersion().isEmpty());
    EXPECT_FALSE(dimmed());

    sim.faults().silent = true;
    // Attaching has already raised the counter, so it is set to zero here and counts only what
    // follows the silence.
    changes = 0;
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return model->firmware().identityStale(); }, Millis(20000)));
    EXPECT_GT(changes, 0) << "the card was not told";
    EXPECT_TRUE(dimmed());

    sim.clearFaults();
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return !model->firmware().identityStale(); }, Millis(20000)));
    EXPECT_FALSE(dimmed());

    bms.deinit();
    // No time passes between detaching and this check: the values turn stale at once, whereas
    // after a silence the model needs some time to notice.
    EXPECT_TRUE(model->firmware().identityStale()) << "detached";
    EXPECT_TRUE(dimmed());
}

// An automatic check once the device's identity is complete, its offer selected, and the
// cloud release downloaded, verified and installed.
TEST_F(CtrlViewModelTest, CloudReleaseFromAnAutomaticCheck)
{
    const QByteArray file = toQByteArray(sampleFirmwareImage(4096, 7));
    const QByteArray sha = QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex();
    // The script and the permission come before attach(), because the automatic check follows from
    // the first polls and would otherwise meet a server without answers or a user who may not
    // upgrade.
    server.setHandler(cloudReleaseScript(file, QStringLiteral("3.6")));
    permissions.grant({QStringLiteral("firmware.upgrade")});
    std::vector<FirmwareUpdateOffer> offers;
    QObject::connect(&model->firmware(), &CtrlFirmwareFlow::firmwareOffers, model.get(),
                     [&](const FirmwareUpdateOffer& o) { offers.push_back(o); });
    attach();
    ASSERT_TRUE(vc.clock.advanceUntil(
        [&] { return model->firmware().cloudState() == FirmwareCloudState::available; }, Millis(10000)));
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(model->firmware().source(), FirmwarePackageSource::cloud);
    EXPECT_EQ(model->firmware().version(), "3.6");
    EXPECT_EQ(model->firmware().knownModel(), "ZW-BMS-16S");

    vc.clock.advance(Millis(2000)); // more polls of the same device: no second check
    // The path carries the simulator's serial, prefix ZWB and number 1234. One request after two
    // more seconds of polling means that the check runs once for a device and not with every poll.
    EXPECT_EQ(server.requestsTo("/v1/devices/ZWB-1234/ota").size(), 1u);

    EXPECT_TRUE(run(model->firmware().startDownload()));
    EXPECT_EQ(model->firmware().stepText(), "Operation successful");
    // The release is a bare image with no package header, so the flash must hold the 4096 served
    // bytes exactly as they are.
    EXPECT_EQ(sim.state().bootLoader.flash.read(0x08004000, 4096), toBytes(file));
    // The cached file is named after the SHA-256 of its contents in hexadecimal, which is why the
    // test worked out the hash at the start.
    EXPECT_FALSE(QFile::exists(cache.filePath("quorvane/ota/" + sha + ".bin"))) << "deleted after installing";
}

// A cloud release whose download fails at the release service: the screen shows the
// service's message unchanged below its headline, and the selection stays for another try.
TEST_F(CtrlViewModelTest, AFailedCloudDownloadShowsTheReleaseServicesMessage)
{
    const QByteArray file = toQByteArray(sampleFirmwareImage(4096, 7));
    const LoopbackHttpServer::Handler release = cloudReleaseScript(file, QStringLiteral("3.6"));
    // Each case spoils the download in one way. The false checksum has the right form, 64
    // hexadecimal digits, but is not the file's. Inverting byte 300 leaves length and header
    // correct, so only hashing the received bytes reveals it. The 401 is given to every download
    // request, so a new ticket does not help either.
    const struct {
        const char* name;
        std::function<void(ScriptedAnswer&)> spoil; // the answer that brings the file
        const char* message;
        int sent = 0; // bytes of the file that the answer brings before it stops
    } cases[] = {
        {"a download that stops receiving data", [](ScriptedAnswer& a) { a.stallAfterBytes = 1000; },
         "Firmware download stopped receiving data", 1000},
        {"another checksum in the answer", [](ScriptedAnswer& a) { a.headers = {{"x-firmware-sha256", QByteArray(64, 'a')}}; },
         "Firmware response checksum does not match metadata"},
        {"other bytes than released", [](ScriptedAnswer& a) { a.body[300] = char(~a.body[300]); },
         "Downloaded firmware SHA-256 verification failed"},
        {"a ticket refused again after a fresh check",
         [](ScriptedAnswer& a) {
             a = ScriptedAnswer();
             a.status = 401;
             a.contentType = "text/plain";
             a.body = "The download ticket has expired";
         },
         "The download ticket has expired"},
    };
    server.setHandler(release);
    permissions.grant({QStringLiteral("firmware.upgrade")});
    attach();
    ASSERT_TRUE(vc.clock.advanceUntil(
        [&] { return model->firmware().cloudState() == FirmwareCloudState::available; }, Millis(10000)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only answers on the download path are spoiled. Checks and tickets still get the good
        // script, so a repeated check succeeds and the failure is the download's.
        server.setHandler([&release, &c](const RecordedRequest& r) {
            ScriptedAnswer a = release(r);
            if (r.path() == "/v1/firmware")
                c.spoil(a);
            return a;
        });
        // The download is started without being run to its end, because two kinds of time are
        // involved: the bytes come over a real socket in real time, while the time-outs run on the
        // virtual clock.
        test_detail::Outcome<bool> outcome;
        auto installing = test_detail::capture(model->firmware().startDownload(), &outcome);
        // What was sent has come in before virtual time runs on to a time-out.
        const double sent = c.sent / double(file.size());
        ASSERT_TRUE(processEventsUntil([&] { return outcome.done || model->firmware().progress() >= sent; },
                                       QDeadlineTimer(60000)));
        ASSERT_TRUE(vc.clock.advanceUntil([&] { return outcome.done; }, Millis(600000)));
        EXPECT_FALSE(test_detail::unwrap(outcome));
        EXPECT_EQ(snack(), QStringLiteral("Firmware upgrade failed\n") + QString::fromLatin1(c.message));
        EXPECT_EQ(model->firmware().stepText(), "Update Failed");
        EXPECT_FALSE(GlobalProgress::of(&context).isVisible());
        EXPECT_TRUE(model->firmware().canStartDownload());
    }
}

// The language of the texts, set back to English when the test ends however it ends.
struct LanguageScope {
    explicit LanguageScope(bool chinese) { set(chinese); }
    ~LanguageScope() { set(false); }
    // Static, so that a test can change the language in the middle of a scope and still have it
    // reset at the end. The reset goes to English and not to the language before, so an inner
    // scope would not give an outer one its language back.
    static void set(bool chinese) { AppLocalizations::setActiveLanguage(chinese ? QStringLiteral("zh") : QStringLiteral("en")); }
};

// A hidden label reads as empty whatever text it still holds, so expecting "" means that the user
// sees nothing there.
QString shownText(const QLabel* label) { return label->isHidden() ? QString() : label->text(); }

// A manual update check whose gateway fails: the check error is the gateway's own message
// when its answer named one, and otherwise the client's, in the user's language; the
// headline is the same either way.
TEST_F(CtrlViewModelTest, AFailedUpdateCheckSaysWhyInTheUsersLanguage)
{
    const struct {
        const char* name;
        ScriptedAnswer answer; // to the offer request
        const char* english;
        const char* chinese;
    } cases[] = {
        {"the gateway unreachable", ScriptedAnswer::closed(), "Unable to reach ThingsBoard Gateway", "无法连接 ThingsBoard Gateway"},
        {"a refusal without a body", [] { ScriptedAnswer a; a.status = 503; a.body = ""; return a; }(),
         "ThingsBoard Gateway request failed (503)", "ThingsBoard Gateway 请求失败 (503)"},
        {"a refusal naming only its code", ScriptedAnswer::json(404, Json{{"error", {{"code", "DEVICE_NOT_FOUND"}}}}),
         "ThingsBoard Gateway request failed (404)", "ThingsBoard Gateway 请求失败 (404)"},
        {"a refusal with the gateway's message",
         ScriptedAnswer::json(500, Json{{"error", {{"code", "UPSTREAM"}, {"message", "Gateway under maintenance"}}}}),
         "Gateway under maintenance", "Gateway under maintenance"},
        {"an answer without an offer's state", ScriptedAnswer::json(200, Json{{"data", Json::object()}}),
         "ThingsBoard Gateway returned invalid OTA data", "ThingsBoard Gateway 返回了无效的 OTA 数据"},
        {"an offer without its ticket",
         ScriptedAnswer::json(200, Json{{"data", {{"ota", {{"available", true}, {"version", "3.6"}}}}}}),
         "ThingsBoard Gateway returned incomplete information on the new version", "ThingsBoard Gateway 返回的新版本信息不完整"},
    };
    // The handler captures this pointer by reference and follows it at each request. Pointing it
    // at another case changes the server's answer without installing a new handler.
    const ScriptedAnswer* answer = &cases[0].answer;
    server.setHandler([&answer](const RecordedRequest&) { return *answer; });
    permissions.grant({QStringLiteral("firmware.upgrade")});
    attach();
    // The automatic check meets the first case and fails. Waiting for that keeps it from
    // overlapping with the manual checks below.
    ASSERT_TRUE(vc.clock.advanceUntil(
        [&] { return model->firmware().cloudState() == FirmwareCloudState::failed; }, Millis(30000)))
        << "the automatic check";
    CtrlFirmwareCard card(model->firmware());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer = &c.answer;
        for (const bool chinese : {false, true}) {
            LanguageScope language(chinese);
            // The check is repeated in each language, because the snack bar's text is read right
            // after it. The gateway's own message is the one case expected to be the same in both.
            run(model->firmware().checkForUpdates(true));
            EXPECT_EQ(model->firmware().cloudState(), FirmwareCloudState::failed);
            EXPECT_EQ(snack(), chinese ? QStringLiteral("固件更新检查失败") : QStringLiteral("Firmware update check failed"));
            card.refresh(ResponsiveLayout::desktop);
            EXPECT_EQ(shownText(card.checkErrorLabel()), QString::fromUtf8(chinese ? c.chinese : c.english));
        }
    }
}

// What the firmware card shows of a selection, a step or a failure, made in one language
// and read after a change to the other: in the language it is read in.
enum class CardState { cloudOfferSelected, flashCheckFailed, cloudDownloadFailed, gatewayUnreachable };
struct CardTexts {
    const char* state; // the status line
    const char* reason = ""; // why the installation failed
    // Compared with contains(), which is true for an empty string, so a case without this text
    // makes no demand on the source label. An empty reason or check error is stricter: there the
    // label must show nothing.
    const char* source = ""; // a part of the source description
    const char* checkError = "";
};
struct CardTextCase {
    const char* name;
    CardState state;
    CardTexts english;
    CardTexts chinese;
};
const CardTextCase kCardTextCases[] = {
    {"cloudOfferSelected", CardState::cloudOfferSelected,
     {"Download State: Firmware ready", "", "Cloud firmware has not been downloaded"},
     {"下载状态: 固件已就绪", "", "云端固件尚未下载"}},
    {"flashCheckFailed", CardState::flashCheckFailed, {"Download State: Error", "MCU flash verification failed"},
     {"下载状态: 错误", "MCU 闪存校验失败"}},
    {"cloudDownloadFailed", CardState::cloudDownloadFailed,
     {"Download State: Update Failed", "Firmware response checksum does not match metadata"},
     {"下载状态: 更新失败", "固件应答的校验值与固件信息不一致"}},
    {"gatewayUnreachable", CardState::gatewayUnreachable,
     {"Download State: Wait", "", "", "Unable to reach ThingsBoard Gateway"},
     {"下载状态: 等待", "", "", "无法连接 ThingsBoard Gateway"}},
};

// Makes GoogleTest print the case's name in failure messages in place of the raw bytes of the
// struct. It is found through the type's namespace and so has to stay beside it.
void PrintTo(const CardTextCase& c, std::ostream* os) { *os << c.name; }

class CtrlCardLanguageTest : public CtrlViewModelTest,
                             public ::testing::WithParamInterface<std::tuple<CardTextCase, bool>> {
protected:
    // Takes the model into one state in the language active at the time. Its ASSERTs leave only
    // this function, so callers have to check for a fatal failure themselves.
    void bring(CardState state)
    {
        const QByteArray file = toQByteArray(sampleFirmwareImage(4096, 7));
        const LoopbackHttpServer::Handler release = cloudReleaseScript(file, QStringLiteral("3.6"));
        // The automatic checks run for a user allowed to upgrade.
        if (state != CardState::flashCheckFailed)
            permissions.grant({QStringLiteral("firmware.upgrade")});
        switch (state) {
        case CardState::cloudOfferSelected:
        case CardState::cloudDownloadFailed:
            // The script and the state are captured by value, because the handler stays with the
            // server after this function's locals are gone.
            server.setHandler([release, state](const RecordedRequest& r) {
                ScriptedAnswer a = release(r);
                if (state == CardState::cloudDownloadFailed && r.path() == "/v1/firmware")
                    a.headers = {{"x-firmware-sha256", QByteArray(64, 'a')}};
                return a;
            });
            attach();
            ASSERT_TRUE(vc.clock.advanceUntil(
                [&] { return model->firmware().cloudState() == FirmwareCloudState::available; }, Millis(10000)));
            if (state == CardState::cloudDownloadFailed)
                EXPECT_FALSE(run(model->firmware().startDownload()));
            break;
        case CardState::flashCheckFailed:
            attach();
            chosen = writePackage();
            run(model->firmware().openDownloadFile());
            // Set after the package is loaded and before the installation, whose final check then
            // reports the mismatch. Without the upgrade permission no automatic check runs beside
            // it.
            sim.state().bootLoader.check.replies = {{4, 1, 0}}; // the image's CRC does not match
            EXPECT_FALSE(run(model->firmware().startDownload()));
            break;
        case CardState::gatewayUnreachable:
            server.setHandler([](const RecordedRequest&) { return ScriptedAnswer::closed(); });
            attach();
            ASSERT_TRUE(vc.clock.advanceUntil(
                [&] { return model->firmware().cloudState() == FirmwareCloudState::failed; }, Millis(30000)));
            break;
        }
    }
};

TEST_P(CtrlCardLanguageTest, TheCardsTextsFollowALanguageChange)
{
    const auto& [c, madeInChinese] = GetParam();
    LanguageScope language(madeInChinese);
    // Stops the test when the state was not reached. Otherwise the label checks would run against
    // some other state and report misleading differences.
    ASSERT_NO_FATAL_FAILURE(bring(c.state));
    CtrlFirmwareCard card(model->firmware());
    // The other language comes first, so the texts are read after a change, and then the original
    // one, so that changing back is covered too. A text stored as a finished string when the state
    // arose would fail in the first round.
    for (const bool chinese : {!madeInChinese, madeInChinese}) {
        SCOPED_TRACE(chinese ? "read in Chinese" : "read in English");
        LanguageScope::set(chinese);
        card.refresh(ResponsiveLayout::desktop);
        const CardTexts& want = chinese ? c.chinese : c.english;
        EXPECT_EQ(card.downloadStateLabel()->text(), QString::fromUtf8(want.state));
        EXPECT_EQ(shownText(card.failureReasonLabel()), QString::fromUtf8(want.reason));
        EXPECT_TRUE(card.sourceLabel()->text().contains(QString::fromUtf8(want.source))) << card.sourceLabel()->text().toStdString();
        EXPECT_EQ(shownText(card.checkErrorLabel()), QString::fromUtf8(want.checkError));
    }
}

// Four states, each made in both languages, give eight tests.
INSTANTIATE_TEST_SUITE_P(States, CtrlCardLanguageTest, ::testing::Combine(::testing::ValuesIn(kCardTextCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<CardTextCase, bool>>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so the case name is joined with the language, as in
                             // cloudOfferSelectedMadeInChinese. The names in the table have to
                             // keep to this as well.
                             return std::string(std::get<0>(info.param).name)
                                 + (std::get<1>(info.param) ? "MadeInChinese" : "MadeInEnglish");
                         });

} // namespace
