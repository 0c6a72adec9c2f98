// Connecting a BMS by its scanned serial number over the real Bluetooth transport, with a
// fake central in front of simulated modules.
#include "support/work_teardown.h"
#include "view_model/menu_fixture.h"

#include "fakes/fake_ble_central.h"
#include "fakes/fixed_ble_name_filter.h"
#include "model/bms_model/communication/ble_communication.h"
#include "support/capture_into.h"

namespace {
const QString kModule = QStringLiteral("AA:00:00:00:00:01");
const QString kOther = QStringLiteral("AA:00:00:00:00:02");

// Replaces the menu's Bluetooth entry with the real transport and leaves only the central below it
// faked, so scan, name filter and connection run through the real code.
class ScannedConnectionTest : public MenuFixture {
protected:
    ScannedConnectionTest()
    {
        // The registry gets a pointer to a member of the fixture, which keeps ownership.
        registry.set(MenuViewModel::kBle, [this] { return &ble; });
        central.addPeripheral(kModule, QStringLiteral("ZWB-BMS-1234"), &sim);
        central.addPeripheral(kOther, QStringLiteral("ZWB-BMS-9999"), &sim);
    }
    // Runs before the members below are destroyed, so the device model stops while the transport
    // it may be using still exists.
    ~ScannedConnectionTest() override { stopAndWaitOut(bms); }

    // The serial must be one that tryParse accepts, as its result is dereferenced unchecked.
    ScannedConnectionResult connectScanned(const QString& serial, std::function<bool()> wanted = {})
    {
        return run(menu.connectScannedSerial(*BmsScanSerial::tryParse(serial), std::move(wanted)));
    }

    // The transport refers to the central and the filter, so both are declared before it and
    // outlive it.
    FakeBleCentral central;
    FixedBleNameFilter filter{{QStringLiteral("ZWB")}};
    BleCommunication ble{central, filter};
};
} // namespace

TEST_F(ScannedConnectionTest, FindsSwitchesToBluetoothAndConnects)
{
    // Starts from a connected serial device, so that the scan has a connection to replace.
    selectAndConnect("COM", "ttyUSB0");
    const auto generation = menu.packConnectionOwner().generation();
    EXPECT_EQ(connectScanned("1234"), ScannedConnectionResult::connected);
    EXPECT_EQ(com.calls.back(), "disconnect ttyUSB0") << "the serial device was left as a switch leaves it";
    EXPECT_EQ(menu.communicationType(), "BLE");
    EXPECT_FALSE(menu.commSpeed());
    EXPECT_TRUE(menu.commSpeeds().isEmpty());
    ASSERT_TRUE(menu.hasConnectedDevice());
    EXPECT_EQ(menu.activeDevice()->id, kModule);
    EXPECT_TRUE(bms.isRunning()) << "the table watch attached the device model";
    // The switch and the new connection together count as one step of the generation.
    EXPECT_EQ(menu.packConnectionOwner().generation(), generation + 1);
    EXPECT_FALSE(menu.changing());
    EXPECT_FALSE(menu.discovering());

    // The same serial again: already connected, no scan.
    const int scans = central.scanStarts();
    EXPECT_EQ(connectScanned("1234"), ScannedConnectionResult::connected);
    EXPECT_EQ(central.scanStarts(), scans);
}

TEST_F(ScannedConnectionTest, NoDeviceInRangeGivesNotFoundAfterTheSearch)
{
    const qint64 start = vc.clock.steadyMs();
    EXPECT_EQ(connectScanned("4242"), ScannedConnectionResult::notFound);
    // The search lasts at least ten seconds, measured on the virtual clock, so the test need not
    // wait them out.
    EXPECT_GE(vc.clock.steadyMs() - start, 10000);
    EXPECT_FALSE(menu.changing());
}

// Each condition is put back before the next one is tried, so every answer has a single cause.
TEST_F(ScannedConnectionTest, RefusalsBeforeAnySearch)
{
    bluetooth.failRequest = true;
    EXPECT_EQ(connectScanned("1234"), ScannedConnectionResult::permissionDenied);
    bluetooth.failRequest = false;
    bluetooth.poweredOn = false;
    EXPECT_EQ(connectScanned("1234"), ScannedConnectionResult::bluetoothUnavailable);
    bluetooth.poweredOn = true;
    // A caller that no longer wants the connection gets failed, even with Bluetooth ready.
    EXPECT_EQ(connectScanned("1234", [] { return false; }), ScannedConnectionResult::failed);
    EXPECT_EQ(central.scanStarts(), 0);
    EXPECT_FALSE(menu.changing());

    // With cloud upload switched off the scan is refused as well, though Bluetooth itself is on
    // and permitted.
    run(prefs.setCloudUploadEnabled(false));
    EXPECT_EQ(connectScanned("1234"), ScannedConnectionResult::permissionDenied);
}

TEST_F(ScannedConnectionTest, WhileAnotherChangeRunsItFailsAndChangesNothing)
{
    run(menu.selectCommunicationType("COM"));
    // Holds the tapped connection open in virtual time, so that the scan arrives in the middle of
    // it.
    com.connectDelay = Millis(500);
    auto tap = menu.connectDeviceClicked("ttyUSB0");
    // Read after the tap has started, so that only a step caused by the scan would show as a
    // difference.
    const auto generation = menu.packConnectionOwner().generation();
    EXPECT_EQ(connectScanned("1234"), ScannedConnectionResult::failed);
    EXPECT_EQ(menu.communicationType(), "COM");
    EXPECT_EQ(menu.packConnectionOwner().generation(), generation);
    // Lets the pending connection finish before the fixture is torn down.
    run(std::move(tap));
}

TEST_F(ScannedConnectionTest, AModuleThatRefusesTheLinkIsTakenDownAndFails)
{
    // The module is found by the scan and refuses only the link, so the failure comes after the
    // switch to Bluetooth has begun; menu and transport must both let go of the device.
    central.peripheral(kModule)->refusesConnect = true;
    EXPECT_EQ(connectScanned("1234"), ScannedConnectionResult::failed);
    EXPECT_FALSE(menu.activeDevice());
    EXPECT_FALSE(ble.currentDevice());
    EXPECT_FALSE(menu.changing());
}
