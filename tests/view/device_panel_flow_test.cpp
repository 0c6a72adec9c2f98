// A person's run through the device panel, on the real widgets: open the panel, give the
// upload consent, pick "GC_CAN", see the adapter, connect, read the connected state and
// the BMS's serial number in the header, disconnect. The vendor CAN library is the fake
// one backed by the simulator, loaded through the deployment setting as in production.
#include "view/workspace_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>

#include "core/deployment_settings.h"
#include "fake_vendor_can_device.h"
#include "sim_standard_handlers.h"
#include "model/bms_model/communication/gc_can_communication.h"
#include "view/header_view.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/device_card.h"
#include "view/widgets/header_connection_button.h"

namespace {
QString builtLibrary(const char* name) { return QStringLiteral(QUORVANE_BINARY_DIR "/bin/") + QString::fromLatin1(name); }

class DevicePanelFlowTest : public WorkspaceFixture {
protected:
    DevicePanelFlowTest()
        : settings(Json{{DeploymentSettings::kVendorCanLibraryPath, builtLibrary("libfakecan.so").toStdString()}})
    {
        DeploymentSettings::setInstance(&settings);
        FakeVendorCanDevice::instance().reset();
        installStandardHandlers(FakeVendorCanDevice::instance().simulator());
        gcCan = std::make_unique<GcCanCommunication>();
        registry.set(MenuViewModel::kGcCan, [this] { return gcCan.get(); });
    }
    ~DevicePanelFlowTest() override
    {
        delete window;
        window = nullptr;
        bms.deinit();
        FakeVendorCanDevice::instance().reset();
        DeploymentSettings::setInstance(nullptr);
    }

    QString expectedSerial() const
    {
        const SimBmsState& state = FakeVendorCanDevice::instance().simulator().state();
        return QString::fromStdString(state.serialPrefix) + QStringLiteral("-") + QString::number(state.serialNumber);
    }
    HeaderConnectionButton* connection() const { return window->header()->connectionButton(); }

    DeploymentSettings settings;
    std::unique_ptr<GcCanCommunication> gcCan;
};
} // namespace

TEST_F(DevicePanelFlowTest, ConsentPickGcCanConnectSeeTheSerialAndDisconnect)
{
    run(prefs.initialize());
    open(1280);
    EXPECT_EQ(connection()->text(), "Connect device");
    EXPECT_EQ(window->header()->serialLabel()->text(), "ZWB-xxxxxxxxxx");

    // The header's button asks for the upload consent first.
    click(QStringLiteral("headerConnectionButton"));
    ASSERT_TRUE(waitFor(QStringLiteral("cloudConsentDialog")));
    click(QStringLiteral("cloudConsentAgree"));
    ASSERT_TRUE(prefs.cloudUploadEnabled());

    ASSERT_TRUE(waitFor(QStringLiteral("deviceConnectionPanel")));
    click(QStringLiteral("commTypeChip_GC_CAN"));
    EXPECT_EQ(menu.communicationType(), "GC_CAN");
    auto* speed = waitFor<QComboBox>(QStringLiteral("commSpeedBox"));
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->currentText(), "250k");

    ASSERT_TRUE(waitFor(QStringLiteral("deviceCard_GC_CAN1")));
    click(QStringLiteral("deviceCard_GC_CAN1"));
    ASSERT_TRUE(waitUntil([&] { return connection()->state() == HeaderConnectionButton::State::connected; }));
    EXPECT_EQ(connection()->text(), "Connected");
    auto* card = visible<DeviceCard>(QStringLiteral("deviceCard_GC_CAN1"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->trailingKind(), "check");
    EXPECT_TRUE(card->isChecked()) << "marked selected for assistive technology";

    // The poll brings the BMS's serial number to the header.
    ASSERT_TRUE(waitUntil([&] { return window->header()->serialLabel()->text() == expectedSerial(); }))
        << window->header()->serialLabel()->text().toStdString();
    // Kept for people to look at, not compared.
    QDir().mkpath(QStringLiteral(QUORVANE_BINARY_DIR "/artifacts"));
    window->grab().save(QStringLiteral(QUORVANE_BINARY_DIR "/artifacts/device-panel-connected.png"));

    click(QStringLiteral("deviceCard_GC_CAN1"));
    ASSERT_TRUE(waitUntil([&] { return connection()->state() == HeaderConnectionButton::State::idle; }));
    EXPECT_EQ(connection()->text(), "Connect device");
    EXPECT_FALSE(menu.activeDevice());
    EXPECT_FALSE(bms.isRunning());
    EXPECT_EQ(window->header()->serialLabel()->text(), expectedSerial()) << "the last serial stays";
}

TEST_F(DevicePanelFlowTest, WithoutConsentThePanelShowsOnlyItsLoadingBlock)
{
    storeConsent(false);
    run(prefs.initialize());
    MainView& view = open(1280);
    // Opened directly (as after a Bluetooth drop) while consent is missing: the panel
    // would wait for the model; the main view asks for consent instead and stops on "no".
    auto opening = view._showDeviceConnectionPanel();
    click(QStringLiteral("cloudConsentDisagree"));
    run(std::move(opening));
    EXPECT_FALSE(menu.initialized());
    EXPECT_TRUE(gcCan->deviceTable().empty()) << "nothing reached the adapter";
}
