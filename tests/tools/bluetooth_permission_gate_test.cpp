/*
 * Checks the flow that asks for the Bluetooth permission: explain, request, check again, and show
 * a notice if it is still missing. The fixture replaces both dialogs by coroutines that count
 * their calls, and the platform by a fake with a preset outcome. The tests compare the answer with
 * those counts.
 */
#include <gtest/gtest.h>

#include "fakes/fake_bluetooth_access.h"
#include "support/capture_into.h"
#include "support/virtual_clock.h"
#include "tools/bluetooth_permission_gate.h"

namespace {
class PermissionGateTest : public ::testing::Test {
protected:
    // The two dialogs of the main view: the explanation answers `goOn` after a second.
    BluetoothPermissionGate::Explanation explanation()
    {
        // The counter goes up before the wait, so a dialog opened in parallel would be counted at
        // once. The second of virtual time keeps a run open long enough for another call to meet
        // it.
        return [this]() -> QCoro::Task<bool> {
            ++explanations;
            co_await sleepFor(Millis(1000));
            co_return goOn;
        };
    }
    BluetoothPermissionGate::DenialNotice denial()
    {
        return [this]() -> QCoro::Task<void> {
            ++denials;
            co_return;
        };
    }
    bool ensure() { return vc.clock.run(gate.ensure(explanation(), denial())); }

    ScopedVirtualClock vc;
    FakeBluetoothAccess platform;
    BluetoothPermissionGate gate{platform};
    bool goOn = true;
    int explanations = 0;
    int denials = 0;
};
} // namespace

TEST_F(PermissionGateTest, GrantedPermissionShowsNothing)
{
    EXPECT_TRUE(ensure());
    EXPECT_EQ(explanations, 0);
    EXPECT_EQ(denials, 0);
    EXPECT_EQ(platform.requests, 0);
}

TEST_F(PermissionGateTest, OutcomesOfTheExplainRequestCheckFlow)
{
    struct Case {
        const char* name;
        bool goOn, grantOnRequest, failRequest;
        bool answer;
        int requests, denials;
    };
    // If the user cancels, no request is made and no notice appears. A request that fails ends
    // like one that changes nothing: one request, one notice, answer false.
    const Case cases[] = {
        {"user cancels the explanation", false, false, false, false, 0, 0},
        {"request grants", true, true, false, true, 1, 0},
        {"request leaves it missing", true, false, false, false, 1, 1},
        {"request fails", true, false, true, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset by assignment because the gate was built on this very object.
        platform = FakeBluetoothAccess();
        platform.granted = false;
        platform.grantOnRequest = c.grantOnRequest;
        platform.failRequest = c.failRequest;
        goOn = c.goOn;
        explanations = denials = 0;
        EXPECT_EQ(ensure(), c.answer);
        EXPECT_EQ(explanations, 1);
        EXPECT_EQ(platform.requests, c.requests);
        EXPECT_EQ(denials, c.denials);
    }
}

TEST_F(PermissionGateTest, CallsDuringARunShareItsAnswerAndTheNextCallRunsAgain)
{
    platform.granted = false;
    platform.grantOnRequest = false;
    goOn = false;
    std::optional<bool> first, second;
    auto a = captureInto(gate.ensure(explanation(), denial()), &first);
    auto b = captureInto(gate.ensure(explanation(), denial()), &second);
    EXPECT_TRUE(gate.running());
    // Two seconds outlast the one-second dialog, so the shared run has ended and both answers are
    // set.
    vc.clock.advance(Millis(2000));
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(*first);
    EXPECT_FALSE(*second);
    EXPECT_EQ(explanations, 1) << "two taps never show two dialogs";

    EXPECT_FALSE(ensure());
    EXPECT_EQ(explanations, 2);
}
