// The Qt Bluetooth central's link table. This machine has no adapter: the test plays the
// stack, leaving out its connect call and emitting the controller's own signals, in
// virtual time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLowEnergyController>

#include "qt_ble_central.h"
#include "support/virtual_clock.h"

namespace {
// Without an adapter the stack refuses at once; here it stays silent until told.
class SilentStackCentral final : public QtBleCentral {
protected:
    void beginConnect(QLowEnergyController&) override {}
};

const QString kDevice = QStringLiteral("00:11:22:33:44:55");

class QtBleCentralTest : public ::testing::Test {
protected:
    QtBleCentralTest()
    {
        QObject::connect(&central, &BleCentral::connectionChanged, &central,
                         [this](const QString& id, bool up) { changes.emplace_back(id, up); });
    }
    // The controller of the current attempt (earlier ones are deleted once events run).
    QLowEnergyController* controller()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto all = central.findChildren<QLowEnergyController*>();
        return all.size() == 1 ? all.front() : nullptr;
    }

    ScopedVirtualClock vc;
    SilentStackCentral central;
    std::vector<std::pair<QString, bool>> changes;
};
} // namespace

TEST_F(QtBleCentralTest, ALinkTheStackNeverReportsDownIsDroppedAndTheNextConnectSetsUpAnew)
{
    auto first = central.connect(kDevice, Millis(10000));
    QLowEnergyController* stack = controller();
    ASSERT_NE(stack, nullptr);
    Q_EMIT stack->connected();
    vc.clock.run(std::move(first));
    ASSERT_EQ(changes.size(), 1u);

    // The stack stays silent through the whole wait.
    vc.clock.run(central.disconnect(kDevice));
    EXPECT_EQ(changes.back(), std::make_pair(kDevice, false)) << "the link is reported down";

    auto second = central.connect(kDevice, Millis(10000));
    EXPECT_FALSE(second.isReady()) << "a new link is set up, not the stale one taken as up";
    QLowEnergyController* again = controller();
    ASSERT_NE(again, nullptr);
    Q_EMIT again->connected();
    vc.clock.run(std::move(second));
    EXPECT_EQ(changes, (std::vector<std::pair<QString, bool>>{{kDevice, true}, {kDevice, false}, {kDevice, true}}));
}
