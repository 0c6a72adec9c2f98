// The device work from choice to live data on the models alone: select a transport,
// connect, the device model polls and the header model shows the BMS's serial number,
// disconnect. Once over the simulator's loopback and once over the vendor-library CAN
// transport with the fake library.
#include <gtest/gtest.h>

#include <functional>

#include "support/work_teardown.h"
#include "core/deployment_settings.h"
#include "core/key_value_store.h"
#include "fake_vendor_can_device.h"
#include "sim_standard_handlers.h"
#include "appwrite/user_permissions.h"
#include "fakes/fake_bluetooth_access.h"
#include "fakes/memory_key_value_store.h"
#include "fakes/null_bms_model_telemetry.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/communication/gc_can_communication.h"
#include "privacy/privacy_preferences.h"
#include "sim_loopback_communication.h"
#include "support/virtual_clock.h"
#include "view_model/communication_registry.h"
#include "view_model/header_view_model.h"
#include "view_model/menu_view_model.h"
#include "support/test_paths.h"

namespace {
QString builtLibrary(const char* name) { return TestPaths::build("/bin/") + QString::fromLatin1(name); }

// Gives the text the header is expected to show. The number is not padded, so 5678 becomes the
// prefix followed by "-5678".
QString serialOf(const SimBmsState& state)
{
    return QString::fromStdString(state.serialPrefix) + QStringLiteral("-") + QString::number(state.serialNumber);
}

class DeviceFlowTest : public ::testing::Test {
protected:
    DeviceFlowTest()
        : settings(Json{{DeploymentSettings::kVendorCanLibraryPath, builtLibrary("libfakecan.so").toStdString()}}),
          loopback(loopbackSim)
    {
        // The steps depend on their order: the store is installed and the consent put in it before
        // prefs.initialize() runs, so the preferences have something to load. The menu and header
        // start last, once gates and transports are registered.
        KeyValueStore::setInstance(&store);
        store.values[QString::fromLatin1(PrivacyPreferences::kCloudUploadConsentKey)] =
            QStringLiteral(R"({"version":1,"enabled":true})");
        DeploymentSettings::setInstance(&settings);
        // The fake device is one instance shared by the whole process, so it is reset here and
        // again in the destructor to keep state from passing between tests.
        FakeVendorCanDevice::instance().reset();
        installStandardHandlers(FakeVendorCanDevice::instance().simulator());
        installStandardHandlers(loopbackSim);
        // Two BMSs with their own serial numbers, so the header is seen to follow.
        FakeVendorCanDevice::instance().simulator().state().serialNumber = 5678;
        // The gate is a callback that asks prefs each time it is called, so it can be set before
        // the preferences are initialized.
        bms.setConsentGate([this] { return prefs.deviceUseAllowed(); });
        registry.setConsentGate([this] { return prefs.deviceUseAllowed(); });
        // The callbacks hand out addresses of fixture members; the fixture keeps ownership.
        registry.set(MenuViewModel::kCom, [this] { return &loopback; });
        registry.set(MenuViewModel::kGcCan, [this] { return &gcCan; });
        vc.clock.run(prefs.initialize());
        menu.init();
        header.init();
    }
    ~DeviceFlowTest() override
    {
        // Polling has to end first: loopback and gcCan are declared after bms and so are destroyed
        // before it. The global pointers are then cleared because store and settings die with the
        // fixture.
        stopAndWaitOut(bms);
        FakeVendorCanDevice::instance().reset();
        DeploymentSettings::setInstance(nullptr);
        KeyValueStore::setInstance(nullptr);
    }

    ScopedVirtualClock vc;
    MemoryKeyValueStore store;
    DeploymentSettings settings;
    PrivacyPreferences prefs;
    NullBmsModelTelemetry telemetry;
    BmsModel bms{&telemetry};
    // Must stay above loopback, which is constructed with a reference to it.
    BmsSimulator loopbackSim;
    SimLoopbackCommunication loopback;
    GcCanCommunication gcCan;
    CommunicationRegistry registry;
    UserPermissions permissions;
    FakeBluetoothAccess bluetooth;
    MenuViewModel menu{{.bmsModel = &bms, .registry = &registry, .preferences = &prefs, .permissions = &permissions,
                        .bluetooth = &bluetooth}};
    HeaderViewModel header{&bms};
};
} // namespace

TEST_F(DeviceFlowTest, ChooseConnectPollAndDisconnectOnEachTransport)
{
    // The serial is a function so that it is read from the simulator at the moment of comparison.
    struct Case {
        QString type;
        QString device;
        std::function<QString()> serial;
    };
    const Case cases[] = {
        {"COM", "SIM", [&] { return serialOf(loopbackSim.state()); }},
        {"GC_CAN", "GC_CAN1", [] { return serialOf(FakeVendorCanDevice::instance().simulator().state()); }},
    };
    // Both cases use the same models, so the second starts from the disconnected state the first
    // leaves. A header still showing the loopback's serial would fail the GC_CAN case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        vc.clock.run(menu.selectCommunicationType(c.type));
        ASSERT_TRUE(menu.devices().find(c.device));
        vc.clock.run(menu.connectDeviceClicked(c.device));
        ASSERT_TRUE(vc.clock.advanceUntil([&] { return menu.hasConnectedDevice(); }, Millis(5000)));
        EXPECT_TRUE(bms.isRunning());
        // Being connected is not enough, since the serial has to arrive by polling; hence a
        // separate wait of up to 10000 virtual milliseconds.
        ASSERT_TRUE(vc.clock.advanceUntil([&] { return header.serial() == c.serial(); }, Millis(10000)))
            << header.serial().toStdString();

        // An empty device name is the request to disconnect.
        vc.clock.run(menu.connectDeviceClicked(QString()));
        EXPECT_FALSE(menu.activeDevice());
        EXPECT_FALSE(bms.isRunning());
    }
}
