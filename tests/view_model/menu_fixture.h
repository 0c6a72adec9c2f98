/*
 * Wires a menu model to real preferences, a real device model and two scripted transports, and
 * calls its init before the test body starts. Both transports answer from one simulator, and the
 * gates of the device model and the registry ask the same preferences object. A test passes
 * coroutines to run, or steps time with settle, then reads the menu, the device model or the
 * transports' call logs.
 */
#pragma once
// The device panel model on real parts: privacy preferences on an in-memory store, a real
// device model, and steerable transports for "COM" and "GC_CAN", all in virtual time.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "appwrite/user_permissions.h"
#include "bms_simulator.h"
#include "core/key_value_store.h"
#include "fakes/fake_bluetooth_access.h"
#include "fakes/memory_key_value_store.h"
#include "fakes/null_bms_model_telemetry.h"
#include "fakes/scripted_communication.h"
#include "model/bms_model/bms_model.h"
#include "privacy/privacy_preferences.h"
#include "sim_standard_handlers.h"
#include "support/work_teardown.h"
#include "support/virtual_clock.h"
#include "view_model/communication_registry.h"
#include "view_model/menu_view_model.h"

class MenuFixture : public ::testing::Test {
protected:
    explicit MenuFixture(bool consent = true)
        : com(QStringLiteral("ComCommunication"), {QStringLiteral("ttyUSB0"), QStringLiteral("ttyUSB1")}, &sim),
          can(QStringLiteral("GcCanCommunication"), {QStringLiteral("GC_CAN1"), QStringLiteral("GC_CAN2")}, &sim)
    {
        KeyValueStore::setInstance(&store);
        installStandardHandlers(sim);
        // Must be in the store before prefs.initialize() loads it. With consent false the key
        // stays absent, which counts as no consent.
        if (consent)
            store.values[QString::fromLatin1(PrivacyPreferences::kCloudUploadConsentKey)] =
                QStringLiteral(R"({"version":1,"enabled":true})");
        bms.setConsentGate([this] { return prefs.deviceUseAllowed(); });
        registry.setConsentGate([this] { return prefs.deviceUseAllowed(); });
        registry.set(MenuViewModel::kCom, [this] { return &com; });
        registry.set(MenuViewModel::kGcCan, [this] { return &can; });
        run(prefs.initialize());
        menu.init();
    }
    ~MenuFixture() override
    {
        // The order matters: the model stops first, then leftover work finishes while the store is
        // still installed and the members are alive.
        stopAndWaitOut(bms);
        waitOutDetachedWork(); // connects, disconnects and searches the test left running
        KeyValueStore::setInstance(nullptr);
    }

    template<typename T = void>
    T run(QCoro::Task<T> task) { return vc.clock.run(std::move(task)); }
    void settle(Millis d = Millis(0)) { vc.clock.advance(d); }

    CommunicationState stateOf(const QString& key) const
    {
        // An unknown key also reads as disconnected, so this result does not prove that the entry
        // exists.
        const DeviceInfo* entry = menu.devices().find(key);
        return entry ? entry->state : CommunicationState::disconnected;
    }
    void selectAndConnect(const QString& type, const QString& key)
    {
        run(menu.selectCommunicationType(type));
        run(menu.connectDeviceClicked(key));
    }

    // Declared first, so the clock outlives the members below; menu comes last because it points
    // at them.
    ScopedVirtualClock vc;
    MemoryKeyValueStore store;
    PrivacyPreferences prefs;
    UserPermissions permissions;
    FakeBluetoothAccess bluetooth;
    NullBmsModelTelemetry telemetry;
    BmsModel bms{&telemetry};
    BmsSimulator sim;
    ScriptedCommunication com;
    ScriptedCommunication can;
    CommunicationRegistry registry;
    MenuViewModel menu{{.bmsModel = &bms, .registry = &registry, .preferences = &prefs, .permissions = &permissions,
                        .bluetooth = &bluetooth}};
};
