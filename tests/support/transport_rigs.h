#pragma once
// One rig per transport, each with the standard simulated BMS behind its lowest fake and
// the consent gate open: Bluetooth LE over the fake central, serial over a pseudo-terminal,
// USB-CAN over the fake USB adapter and vendor-library CAN over the fake vendor library.
// Tests drive them in virtual time; a benchmark drives the same rigs in real time.
#include <functional>
#include <memory>
#include <ostream>

#include <QDeadlineTimer>

#include "core/deployment_settings.h"
#include "fake_vendor_can_device.h"
#include "fakes/fake_ble_central.h"
#include "fakes/fake_usb_api.h"
#include "fakes/fixed_ble_name_filter.h"
#include "fakes/pty_bms_link.h"
#include "fakes/termios_serial_port_api.h"
#include "model/bms_model/communication/ble_communication.h"
#include "model/bms_model/communication/com_communication.h"
#include "model/bms_model/communication/gc_can_communication.h"
#include "model/bms_model/communication/zw_can_communication.h"
#include "sim_can_bridge.h"
#include "sim_standard_handlers.h"
#include "simulated_bms.h"
#include "support/virtual_clock.h"
#include "support/test_paths.h"

namespace {

// Runs a rig's set-up work: on a virtual clock (tests pass theirs), or in real time.
class RigDriver {
public:
    // Implicit: a test hands its clock where a driver is asked for.
    RigDriver(VirtualClock& clock) : _clock(&clock) {}
    static RigDriver realTime() { return RigDriver(); }

    template<typename T>
    T run(QCoro::Task<T> task)
    {
        if (_clock)
            return _clock->run(std::move(task));
        return syncAwait(std::move(task));
    }
    bool advanceUntil(const std::function<bool()>& pred, Millis limit)
    {
        if (_clock)
            return _clock->advanceUntil(pred, limit);
        return processEventsUntil(pred, QDeadlineTimer(limit.count()));
    }

private:
    RigDriver() = default;
    VirtualClock* _clock = nullptr;
};

// ---- one adapter per transport: connect, hand out the transport, tear down ----

class TransportRig {
public:
    virtual ~TransportRig() = default;
    // The BMS behind the transport.
    virtual BmsSimulator& bms() = 0;
    virtual BaseCommunication& communication() = 0;
    // Discovers the BMS and connects it; false when the link did not come up.
    virtual bool connect(RigDriver clock) = 0;
    virtual void disconnect(RigDriver clock) = 0;
    // A restarted CAN BMS must be greeted with the link handshake again.
    virtual bool isCan() const { return false; }
    // The Bluetooth module's firmware channel, on the Bluetooth rig only.
    virtual BmsSimulator* otaModule() { return nullptr; }
    // The serial line, on the serial rig only.
    virtual PtyBmsLink* serialLink() { return nullptr; }
    // The CAN side's fault switches; none on the other transports.
    virtual SimCanFaults* canFaults() { return nullptr; }
};

class BleRig final : public TransportRig {
public:
    static inline const QString kId = QStringLiteral("AA:00:00:00:00:01");

    // By default the smallest MTU: every reply arrives in pieces of 20 bytes.
    explicit BleRig(int maxMtu = 23) : filter(QStringList{QStringLiteral("ZWB")}), ble(central, filter)
    {
        ble.setConsentGate([] { return true; });
        FakeBlePeripheral& module = central.addPeripheral(kId, QStringLiteral("ZWB-1234"), &sim.simulator());
        module.maxMtu = maxMtu;
        module.hasOtaCharacteristics = true;
        central.setOtaSimulator(module, &sim.otaModule());
    }
    BmsSimulator& bms() override { return sim.simulator(); }
    BmsSimulator* otaModule() override { return &sim.otaModule(); }
    BaseCommunication& communication() override { return ble; }
    bool connect(RigDriver clock) override
    {
        clock.run(ble.refreshDeviceList());
        if (!clock.advanceUntil([&] { return ble.deviceTable().find(kId) != nullptr; }, Millis(5000)))
            return false;
        if (!clock.run(ble.connect(*ble.deviceTable().find(kId))))
            return false;
        const bool up = clock.advanceUntil(
            [&] { return ble.currentDevice() && ble.currentDevice()->state == CommunicationState::connected; },
            Millis(5000));
        clock.run(ble.stopDiscovery()); // no advertisements in between the exchanges
        return up && ble.hasWriteCharacteristic();
    }
    void disconnect(RigDriver clock) override
    {
        if (auto device = ble.currentDevice())
            clock.run(ble.disconnect(*device));
    }

private:
    SimulatedBms sim;
    FakeBleCentral central;
    FixedBleNameFilter filter;
    BleCommunication ble;
};

class ComRig final : public TransportRig {
public:
    ComRig() : link(sim.simulator(), 9600)
    {
        auto termios = std::make_unique<TermiosSerialPortApi>();
        termios->addPort(link.slavePath());
        com = std::make_unique<ComCommunication>(std::move(termios));
        com->setConsentGate([] { return true; });
    }
    BmsSimulator& bms() override { return sim.simulator(); }
    PtyBmsLink* serialLink() override { return &link; }
    BaseCommunication& communication() override { return *com; }
    bool connect(RigDriver clock) override
    {
        clock.run(com->refreshDeviceList());
        DeviceInfo port;
        port.name = link.slavePath();
        port.speed = QStringLiteral("9600");
        return clock.run(com->connect(port));
    }
    void disconnect(RigDriver clock) override
    {
        if (auto device = com->currentDevice())
            clock.run(com->disconnect(*device));
    }

private:
    SimulatedBms sim;
    PtyBmsLink link;
    std::unique_ptr<ComCommunication> com;
};

class ZwCanRig final : public TransportRig {
public:
    ZwCanRig() : bridge(sim.simulator())
    {
        auto usb = std::make_unique<FakeUsbApi>();
        usb->addAdapter(&bridge, 5);
        zw = std::make_unique<ZwCanCommunication>(std::move(usb));
        zw->setConsentGate([] { return true; });
    }
    BmsSimulator& bms() override { return sim.simulator(); }
    BaseCommunication& communication() override { return *zw; }
    bool connect(RigDriver clock) override
    {
        clock.run(zw->refreshDeviceList());
        DeviceInfo adapter;
        adapter.name = QStringLiteral("ZWCAN");
        adapter.id = QStringLiteral("5");
        adapter.speed = QStringLiteral("250k");
        return clock.run(zw->connect(adapter));
    }
    void disconnect(RigDriver clock) override
    {
        if (auto device = zw->currentDevice())
            clock.run(zw->disconnect(*device));
    }
    bool isCan() const override { return true; }
    SimCanFaults* canFaults() override { return &bridge.faults(); }

private:
    SimulatedBms sim;
    SimCanBridge bridge;
    std::unique_ptr<ZwCanCommunication> zw;
};

// The fake vendor library is loaded through the real loading code; its device (one per
// process) carries its own simulator, which gets the same standard handlers.
class GcCanRig final : public TransportRig {
public:
    GcCanRig()
        : settings(Json{{DeploymentSettings::kVendorCanLibraryPath, TestPaths::build("/bin/libfakecan.so").toStdString()}})
    {
        DeploymentSettings::setInstance(&settings);
        device().reset();
        installStandardHandlers(device().simulator());
        gc = std::make_unique<GcCanCommunication>();
        gc->setConsentGate([] { return true; });
    }
    ~GcCanRig() override
    {
        gc.reset();
        device().reset();
        DeploymentSettings::setInstance(nullptr);
    }
    static FakeVendorCanDevice& device() { return FakeVendorCanDevice::instance(); }
    BmsSimulator& bms() override { return device().simulator(); }
    BaseCommunication& communication() override { return *gc; }
    bool connect(RigDriver clock) override
    {
        clock.run(gc->refreshDeviceList());
        DeviceInfo channel;
        channel.name = QStringLiteral("GC_CAN1");
        channel.id = QStringLiteral("GC_CAN1");
        channel.speed = QStringLiteral("250k");
        return clock.run(gc->connect(channel));
    }
    void disconnect(RigDriver clock) override
    {
        if (auto device = gc->currentDevice())
            clock.run(gc->disconnect(*device));
    }
    bool isCan() const override { return true; }
    SimCanFaults* canFaults() override { return &device().bridge().faults(); }

private:
    DeploymentSettings settings;
    std::unique_ptr<GcCanCommunication> gc;
};

struct Transport {
    const char* name;
    std::function<std::unique_ptr<TransportRig>()> make;
};
void PrintTo(const Transport& t, std::ostream* os) { *os << t.name; }

const Transport kTransports[] = {
    {"Ble", [] { return std::make_unique<BleRig>(); }},
    {"Com", [] { return std::make_unique<ComRig>(); }},
    {"ZwCan", [] { return std::make_unique<ZwCanRig>(); }},
    {"GcCan", [] { return std::make_unique<GcCanRig>(); }},
};

} // namespace
