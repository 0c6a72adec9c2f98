/*
 * Drives the menu model through selecting a transport, connecting, disconnecting and withdrawing
 * consent, and checks both its visible state and the exact calls that reach the transports. Tasks
 * that are run straight away test finished operations; tasks kept in a variable stay suspended on
 * a scripted delay, so that a second action can cut in. Clearing a call log after the setup limits
 * the comparison to the step under test. The last test checks when a dropped Bluetooth link
 * deserves a notice to the user.
 */
#include "view_model/menu_fixture.h"

#include <algorithm>

#include "view_model/header_view_model.h"

namespace {
const QString kUsb0 = QStringLiteral("ttyUSB0");
const QString kUsb1 = QStringLiteral("ttyUSB1");
const QString kCan1 = QStringLiteral("GC_CAN1");

class MenuTest : public MenuFixture {};

class MenuWithoutConsentTest : public MenuFixture {
protected:
    // The menu.init() in the base constructor then finds no consent and leaves the menu
    // uninitialised.
    MenuWithoutConsentTest() : MenuFixture(false) {}
};
} // namespace

TEST_F(MenuTest, InitOffersTheFourTransportsAndRegistersThePrivacyStop)
{
    EXPECT_TRUE(menu.initialized());
    EXPECT_EQ(menu.communicationTypes(), QStringList({"BLE", "COM", "ZW_CAN", "GC_CAN"}));
    EXPECT_TRUE(prefs.hasWithdrawalHandler());
    QSignalSpy spy(&menu, &MenuViewModel::changed);
    menu.init();
    EXPECT_EQ(spy.count(), 0) << "init runs once";
}

TEST_F(MenuTest, TransportSwitchSelectsSpeedsAndDiscovers)
{
    struct Case {
        QString key;
        std::optional<QString> speed;
        qsizetype choices;
    };
    // The rows run on one menu, so each selection after the first is also a switch away from the
    // previous transport. BLE has no speed at all: no value and an empty list, not an empty text.
    const Case cases[] = {{"COM", "9600", 5}, {"GC_CAN", "250k", 7}, {"ZW_CAN", "250k", 7}, {"BLE", std::nullopt, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        run(menu.selectCommunicationType(c.key));
        EXPECT_EQ(menu.communicationType(), c.key);
        EXPECT_EQ(menu.commSpeed(), c.speed);
        EXPECT_EQ(menu.commSpeeds().size(), c.choices);
        EXPECT_FALSE(menu.changing());
    }
    // The default is not simply the first choice: for COM "9600" is at index 0, but for GC_CAN
    // "250k" is at index 3 of 7.
    EXPECT_EQ(MenuViewModel::getCommSpeed("COM").first(), "9600");
    EXPECT_EQ(MenuViewModel::getCommSpeed("GC_CAN").at(3), "250k");
}

TEST_F(MenuTest, FirstSerialTableEndsDiscoveryAndReselectingDoesNothing)
{
    run(menu.selectCommunicationType("COM"));
    EXPECT_FALSE(menu.discovering()) << "one published table ends discovery off Bluetooth";
    ASSERT_EQ(menu.devices().size(), 2u);
    EXPECT_EQ(menu.devices().entries().front().first, kUsb0);

    QSignalSpy spy(&menu, &MenuViewModel::changed);
    // Taken after the first selection, so an equal count later means that reselecting reached the
    // transport with no further call.
    const auto refreshes = com.calls.size();
    run(menu.selectCommunicationType("COM"));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(com.calls.size(), refreshes);
}

TEST_F(MenuTest, TapConnectsAtTheSelectedSpeedAndTheTableAttachesTheDeviceModel)
{
    run(menu.selectCommunicationType("COM"));
    // Has to come after the selection, which sets the speed to 9600, and before the tap, which
    // hands the current speed to the transport.
    menu.setCommSpeed("19200");
    run(menu.connectDeviceClicked(kUsb0));
    EXPECT_EQ(com.calls.back(), "connect ttyUSB0 @19200");
    EXPECT_TRUE(menu.hasConnectedDevice());
    EXPECT_EQ(menu.activeDevice()->id, kUsb0);
    EXPECT_TRUE(bms.isRunning());
    EXPECT_EQ(bms.communicationType(), "ComCommunication");
    EXPECT_EQ(menu.packConnectionOwner().generation(), 2) << "the switch and the tap each claim";
    // The tap named no pack session, so the claim belongs to the user.
    EXPECT_FALSE(menu.packConnectionOwner().packSessionId());
}

TEST_F(MenuTest, TappingAnotherDeviceDisconnectsTheFirstWithTheModelStopped)
{
    selectAndConnect("COM", kUsb0);
    // Optional, so that a hook that was not reached fails the comparison: an empty value does not
    // equal false.
    std::optional<bool> modelRunningAtDisconnect;
    std::optional<CommunicationState> markAtDisconnect;
    // Samples the state at the moment the disconnect reaches the transport. After the run it would
    // be too late, because the model is running again for the second device.
    com.onCall = [&](const std::string& call) {
        if (call == "disconnect ttyUSB0") {
            modelRunningAtDisconnect = bms.isRunning();
            markAtDisconnect = stateOf(kUsb0);
        }
    };
    com.calls.clear();
    run(menu.connectDeviceClicked(kUsb1, QStringLiteral("pack-7")));
    EXPECT_EQ(com.calls, (std::vector<std::string>{"disconnect ttyUSB0", "connect ttyUSB1 @9600"}));
    EXPECT_EQ(modelRunningAtDisconnect, false);
    EXPECT_EQ(markAtDisconnect, CommunicationState::disconnecting) << "the panel shows the change first";
    EXPECT_EQ(menu.activeDevice()->id, kUsb1);
    EXPECT_TRUE(bms.isRunning());
    EXPECT_EQ(menu.packConnectionOwner().packSessionId(), QStringLiteral("pack-7"));
}

TEST_F(MenuTest, TappingTheConnectedDeviceOrTheEmptyKeyDisconnects)
{
    for (const QString& tap : {kUsb0, QString()}) {
        SCOPED_TRACE(tap.toStdString());
        // Selects only when no transport is chosen, so the second pass can start from whatever the
        // first disconnect left.
        if (!menu.communicationType())
            run(menu.selectCommunicationType("COM"));
        run(menu.connectDeviceClicked(kUsb0));
        ASSERT_TRUE(menu.hasConnectedDevice());
        run(menu.connectDeviceClicked(tap));
        EXPECT_FALSE(menu.activeDevice());
        EXPECT_FALSE(bms.isRunning());
        EXPECT_EQ(com.calls.back(), "disconnect ttyUSB0");
    }
}

TEST_F(MenuTest, ASecondTapWhileConnectingIsIgnored)
{
    run(menu.selectCommunicationType("COM"));
    com.connectDelay = Millis(500);
    // A QCoro task runs at once up to its first suspension, so the connecting state is visible
    // before the clock moves. The 500 ms delay keeps the change open for the two calls below.
    auto first = menu.connectDeviceClicked(kUsb0);
    EXPECT_TRUE(menu.changing());
    EXPECT_EQ(menu.activeDevice()->state, CommunicationState::connecting);
    const auto generation = menu.packConnectionOwner().generation();

    run(menu.connectDeviceClicked(kUsb1));
    run(menu.selectCommunicationType("GC_CAN"));
    EXPECT_EQ(menu.packConnectionOwner().generation(), generation) << "refused changes claim nothing";
    EXPECT_EQ(menu.communicationType(), "COM");

    // Only now is the first connect allowed to finish; the log must end with it and hold no
    // connect for the second port.
    run(std::move(first));
    EXPECT_EQ(com.calls.back(), "connect ttyUSB0 @9600");
    EXPECT_EQ(std::count(com.calls.begin(), com.calls.end(), std::string("connect ttyUSB1 @9600")), 0);
    EXPECT_TRUE(menu.hasConnectedDevice());
    EXPECT_FALSE(menu.changing());
}

TEST_F(MenuTest, SwitchingTransportWhileConnectedTakesTheDeviceDownFirst)
{
    selectAndConnect("COM", kUsb0);
    std::optional<CommunicationState> markAtDisconnect;
    std::optional<bool> modelRunning;
    // Both values are read inside the disconnect call, which shows that the mark and the model's
    // stop come before it.
    com.onCall = [&](const std::string& call) {
        if (call == "disconnect ttyUSB0") {
            markAtDisconnect = stateOf(kUsb0);
            modelRunning = bms.isRunning();
        }
    };
    run(menu.selectCommunicationType("GC_CAN"));
    EXPECT_EQ(markAtDisconnect, CommunicationState::disconnecting);
    EXPECT_EQ(modelRunning, false);
    EXPECT_EQ(menu.communicationType(), "GC_CAN");
    EXPECT_EQ(menu.commSpeed(), "250k");
    EXPECT_EQ(can.calls.back(), "refresh");
    ASSERT_EQ(menu.devices().size(), 2u);
    EXPECT_EQ(menu.devices().entries().front().first, kCan1);

    // Tables of the transport left behind are ignored now.
    com.dropLink();
    // Makes the old transport publish once more; GC_CAN1 staying first shows that its table did
    // not replace the current one.
    run(com.refreshDeviceList());
    EXPECT_EQ(menu.devices().entries().front().first, kCan1);
}

TEST_F(MenuTest, FailuresAreLoggedAndRestartDiscovery)
{
    run(menu.selectCommunicationType("COM"));
    com.failConnect = true;
    com.calls.clear();
    run(menu.connectDeviceClicked(kUsb0));
    // The failed connect is followed by one search, and the error mark checked below survives the
    // table which that search publishes.
    EXPECT_EQ(com.calls, (std::vector<std::string>{"connect ttyUSB0 @9600", "refresh"}));
    EXPECT_FALSE(menu.changing());
    EXPECT_EQ(stateOf(kUsb0), CommunicationState::connectErr);

    // A switch that fails before the new key is taken keeps the old one, rediscovering.
    com.failConnect = false;
    // A connected device is needed here, since the switch can fail at the disconnect only if there
    // is something to disconnect.
    run(menu.connectDeviceClicked(kUsb0));
    com.failDisconnect = true;
    com.calls.clear();
    run(menu.selectCommunicationType("GC_CAN"));
    EXPECT_EQ(menu.communicationType(), "COM");
    // The refresh lands on com, not on can, because the switch broke off before GC_CAN became the
    // current transport.
    EXPECT_EQ(com.calls, (std::vector<std::string>{"disconnect ttyUSB0", "refresh"}));
    EXPECT_FALSE(menu.changing());
}

TEST_F(MenuTest, AConnectThatFailsAfterAWithdrawalRefreshesNothing)
{
    run(menu.selectCommunicationType("COM"));
    com.failConnect = true;
    com.connectDelay = Millis(1000);
    com.calls.clear();
    auto tap = menu.connectDeviceClicked(kUsb0);
    // At 200 of 1000 ms the connect is still open, so consent goes first and the failure is
    // handled afterwards. Without the withdrawal the same failure would add a "refresh" to the
    // log, as in the test above.
    settle(Millis(200));
    run(prefs.setCloudUploadEnabled(false));
    run(std::move(tap));
    EXPECT_EQ(std::count(com.calls.begin(), com.calls.end(), std::string("refresh")), 0)
        << "no device search without consent";
    EXPECT_FALSE(menu.changing());
}

TEST_F(MenuTest, AnExpectedReconnectKeepsTheDeviceModelAttached)
{
    selectAndConnect("COM", kUsb0);
    // For 1000 ms a lost link counts as part of a running operation, so the drop that follows must
    // not detach the device model.
    auto hold = com.holdExpectedReconnect(Millis(1000));
    com.dropLink();
    EXPECT_TRUE(bms.isRunning()) << "an operation that restarts the link runs";
    settle(Millis(1000));
    run(std::move(hold));
    // After the hold has ended, a fresh table without a connected device is what detaches the
    // model.
    run(com.refreshDeviceList());
    EXPECT_FALSE(bms.isRunning());
}

TEST_F(MenuTest, WithdrawalDuringAConnectEndsWithTheDeviceDisconnected)
{
    run(menu.selectCommunicationType("COM"));
    com.connectDelay = Millis(1000);
    com.disconnectDelay = Millis(300);
    menu.setAutomaticTesting(true);
    auto tap = menu.connectDeviceClicked(kUsb0);
    settle(Millis(200));
    // Started but not yet run: the checks below hold before the clock moves, so testing ends and
    // the stop begins within the call itself.
    auto withdrawal = prefs.setCloudUploadEnabled(false);
    EXPECT_FALSE(menu.automaticTesting());
    EXPECT_TRUE(menu.privacyStopRunning());
    // A switch asked for during the stop does nothing.
    run(menu.selectCommunicationType("GC_CAN"));
    EXPECT_EQ(menu.communicationType(), "COM");

    run(std::move(withdrawal));
    // The interrupted tap has to end too before the final state is read, otherwise a late connect
    // could go unnoticed. The last call in the log is therefore a disconnect.
    run(std::move(tap));
    EXPECT_FALSE(menu.activeDevice());
    EXPECT_FALSE(com.currentDevice());
    EXPECT_FALSE(bms.isRunning());
    EXPECT_FALSE(menu.changing());
    EXPECT_FALSE(menu.discovering());
    EXPECT_EQ(com.calls.back(), "disconnect ttyUSB0");
}

TEST_F(MenuTest, PrivacyStopIsSingleFlight)
{
    selectAndConnect("COM", kUsb0);
    com.calls.clear();
    // Both stops are started before either is run, so the second meets the first in progress; two
    // separate stops could log two disconnects.
    auto a = menu.stopForPrivacyWithdrawal();
    auto b = menu.stopForPrivacyWithdrawal();
    run(std::move(a));
    run(std::move(b));
    EXPECT_EQ(com.calls, (std::vector<std::string>{"disconnect ttyUSB0"}));
    EXPECT_FALSE(bms.isRunning());
}

TEST_F(MenuTest, AConnectedEntryWithoutConsentRunsThePrivacyStop)
{
    run(menu.selectCommunicationType("COM"));
    // A transport that connects while the consent is gone.
    com.setConsentGate([] { return true; });
    run(prefs.setCloudUploadEnabled(false));
    // Goes to the transport directly, because the menu would refuse a tap without consent. The
    // menu learns of the link from the device table.
    run(com.connect(*menu.devices().find(kUsb0)));
    // No task is returned for the stop that this triggers, so the clock is moved to let it finish.
    settle(Millis(10));
    EXPECT_FALSE(bms.isRunning());
    EXPECT_FALSE(com.currentDevice()) << "the link was taken down";
}

TEST_F(MenuWithoutConsentTest, NothingReachesATransportWithoutConsent)
{
    EXPECT_FALSE(menu.initialized());
    EXPECT_TRUE(menu.communicationTypes().isEmpty());
    run(menu.selectCommunicationType("COM"));
    EXPECT_FALSE(menu.communicationType());
    run(menu.refreshDevices());
    run(menu.connectDeviceClicked(kUsb0));
    EXPECT_TRUE(com.calls.empty());
    // Refused requests make no claim, so the count stays at its start value.
    EXPECT_EQ(menu.packConnectionOwner().generation(), 0);

    run(prefs.setCloudUploadEnabled(true));
    // An init refused for lack of consent does not use up the single run, so a later call can
    // still succeed.
    menu.init();
    EXPECT_TRUE(menu.initialized());
}

TEST_F(MenuTest, ABluetoothDropIsTheUsersToHearAboutOnlyWhenNobodyElseOwnsTheLink)
{
    struct Case {
        const char* name;
        std::optional<QString> packSession;
        bool automaticTesting;
        bool notice;
    };
    const Case cases[] = {
        {"the user's own connection", std::nullopt, false, true},
        {"a pack script owns it", QStringLiteral("pack-1"), false, false},
        {"automatic testing runs", std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A claim raises the generation and replaces the pack session, so one menu can serve the
        // three rows in turn.
        menu.packConnectionOwner().claim(c.packSession);
        menu.setAutomaticTesting(c.automaticTesting);
        const std::optional<std::int64_t> generation = HeaderViewModel::dropNoticeGeneration(menu);
        ASSERT_EQ(generation.has_value(), c.notice);
        if (!generation)
            continue;
        EXPECT_TRUE(HeaderViewModel::dropNoticeStillDue(menu, *generation));
        // The new claim again has no pack session, yet the old notice lapses: what counts is the
        // generation, not who owns the link.
        menu.packConnectionOwner().claim(std::nullopt); // the connection changed hands meanwhile
        EXPECT_FALSE(HeaderViewModel::dropNoticeStillDue(menu, *generation));
    }
}
