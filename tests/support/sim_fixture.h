#pragma once
// A simulated BMS on the loopback transport, in virtual time, with the consent gate open.
#include <gtest/gtest.h>

#include "bms_simulator.h"
#include "sim_loopback_communication.h"
#include "support/virtual_clock.h"

class SimFixture : public ::testing::Test {
protected:
    SimFixture() : transport(sim)
    {
        transport.setConsentGate([] { return true; });
        syncAwait(transport.refreshDeviceList());
        DeviceInfo device;
        device.id = QStringLiteral("SIM");
        syncAwait(transport.connect(device));
    }

    template<typename T>
    T run(QCoro::Task<T> task) { return vc.clock.run(std::move(task)); }

    ScopedVirtualClock vc;
    BmsSimulator sim;
    SimLoopbackCommunication transport;
};
