// A person's run through the device panel, on the real widgets: open the panel, give the
// upload consent, pick "GC_CAN", see the adapter, connect, read the connected state and
// the BMS's serial number in the header, disconnect. The vendor CAN library is the fake
// one backed by the simulator, loaded through the deployment setting as in production.
#include "support/work_teardown.h"
#include "view/workspace_fixture.h"

#include <set>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "core/deployment_settings.h"
#include "fake_vendor_can_device.h"
#include "sim_standard_handlers.h"
#include "model/bms_model/communication/gc_can_communication.h"
#include "view/app_theme.h"
#include "view/header_view.h"
#include "view/linked_serial.h"
#include "view/widgets/adaptive_panel.h"
#include "view/widgets/device_connection_panel.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/bms_silence_notice.h"
#include "view/widgets/device_card.h"
#include "view/widgets/header_connection_button.h"
#include "support/test_paths.h"
#include "view/widgets/linked_device_card.h"

namespace {
// The result is a full path in the build tree, so loading the library does not depend on the
// directory the tests are started from.
QString builtLibrary(const char* name) { return TestPaths::build("/bin/") + QString::fromLatin1(name); }

// Adds a GC_CAN adapter to the workspace fixture, backed by the process-wide fake device. That
// device and the settings instance outlive a single test, so the constructor sets them up and the
// destructor puts them back.
class DevicePanelFlowTest : public WorkspaceFixture {
protected:
    DevicePanelFlowTest()
        : settings(Json{{DeploymentSettings::kVendorCanLibraryPath, builtLibrary("libfakecan.so").toStdString()}})
    {
        // Only a pointer to the member is handed over, so the destructor has to clear it before
        // settings goes away. It is set before the adapter is created, so the library path is in
        // place from the adapter's start.
        DeploymentSettings::setInstance(&settings);
        // The fake device is a singleton: without a reset, the channel, faults or state of an
        // earlier test would carry over. The handlers are installed after it, on the fresh
        // simulator.
        FakeVendorCanDevice::instance().reset();
        installStandardHandlers(FakeVendorCanDevice::instance().simulator());
        gcCan = std::make_unique<GcCanCommunication>();
        // The registry gets a function that returns a plain pointer; the fixture keeps ownership
        // of the adapter.
        registry.set(MenuViewModel::kGcCan, [this] { return gcCan.get(); });
    }
    // The order matters. The window goes first, as its widgets use the models; then polling stops
    // and detached work runs out; only then are the fake device and the settings, which that work
    // may still use, taken away.
    ~DevicePanelFlowTest() override
    {
        delete window;
        window = nullptr;
        stopAndWaitOut(bms);
        waitOutDetachedWork(); // what the panel started (a disconnect, a search)
        FakeVendorCanDevice::instance().reset();
        DeploymentSettings::setInstance(nullptr);
    }

    // Built from the simulator's present state at each call: prefix "ZWB" and number 1234 give
    // "ZWB-1234". The tests thus follow the simulator and hold no serial of their own.
    QString expectedSerial() const
    {
        const SimBmsState& state = FakeVendorCanDevice::instance().simulator().state();
        return QString::fromStdString(state.serialPrefix) + QStringLiteral("-") + QString::number(state.serialNumber);
    }
    HeaderConnectionButton* connection() const { return window->header()->connectionButton(); }

    // Declared before the adapter, so it is destroyed after it.
    DeploymentSettings settings;
    std::unique_ptr<GcCanCommunication> gcCan;
};
} // namespace

TEST_F(DevicePanelFlowTest, ConsentPickGcCanConnectSeeTheSerialAndDisconnect)
{
    // The preferences are ready before the window opens, so the first click already meets a
    // settled answer about consent, here that none has been given.
    run(prefs.initialize());
    open(1280);
    EXPECT_EQ(connection()->text(), "Connect device");
    EXPECT_EQ(window->header()->serialLabel()->text(), "ZWB-xxxxxxxxxx");

    // The header's button asks for the upload consent first.
    click(QStringLiteral("headerConnectionButton"));
    ASSERT_TRUE(waitFor(QStringLiteral("cloudConsentDialog")));
    click(QStringLiteral("cloudConsentAgree"));
    ASSERT_TRUE(prefs.cloudUploadEnabled());

    // The panel follows from the agreement itself; the header button is not clicked a second time.
    ASSERT_TRUE(waitFor(QStringLiteral("deviceConnectionPanel")));
    click(QStringLiteral("commTypeChip_GC_CAN"));
    EXPECT_EQ(menu.communicationType(), "GC_CAN");
    auto* speed = waitFor<QComboBox>(QStringLiteral("commSpeedBox"));
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->currentText(), "250k");

    ASSERT_TRUE(waitFor(QStringLiteral("deviceCard_GC_CAN1")));
    click(QStringLiteral("deviceCard_GC_CAN1"));
    // Connecting runs asynchronously after the click returns, so the state is awaited rather than
    // read at once.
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
    QDir().mkpath(TestPaths::build("/artifacts"));
    window->grab().save(TestPaths::build("/artifacts/device-panel-connected.png"));

    // The same card works both ways: a click on the connected device disconnects it.
    click(QStringLiteral("deviceCard_GC_CAN1"));
    ASSERT_TRUE(waitUntil([&] { return connection()->state() == HeaderConnectionButton::State::idle; }));
    EXPECT_EQ(connection()->text(), "Connect device");
    // The header going idle is not enough: the menu must have let go of the device and the polling
    // must have stopped as well.
    EXPECT_FALSE(menu.activeDevice());
    EXPECT_FALSE(bms.isRunning());
    EXPECT_EQ(window->header()->serialLabel()->text(), expectedSerial()) << "the last serial stays";
}

TEST_F(DevicePanelFlowTest, WithoutConsentThePanelShowsOnlyItsLoadingBlock)
{
    // The refusal is stored before the preferences are initialized, so they start out with it.
    storeConsent(false);
    run(prefs.initialize());
    MainView& view = open(1280);
    // Opened directly (as after a Bluetooth drop) while consent is missing: the panel
    // would wait for the model; the main view asks for consent instead and stops on "no".
    auto opening = view._showDeviceConnectionPanel();
    // The task returned above is already under way and waits at the consent dialog. It is held
    // while the button is clicked, and run() then waits for it to finish.
    click(QStringLiteral("cloudConsentDisagree"));
    run(std::move(opening));
    EXPECT_FALSE(menu.initialized());
    // An empty device table shows that not even a search for devices was started.
    EXPECT_TRUE(gcCan->deviceTable().empty()) << "nothing reached the adapter";
}

// The panel in a window narrower than any the main view allows (phones): the transport
// chips wrap and the sheet never scrolls sideways; widened while open, it becomes the
// dialog with two columns of cards; reopened wide, it starts with two.
TEST_F(DevicePanelFlowTest, LaysItselfOutByTheWidthItIsShownAtOnShowAndOnResize)
{
    storeConsent(true);
    run(prefs.initialize());
    QWidget host;
    host.resize(400, 800);
    host.show();
    // One opened panel with the parts the test measures. The widgets belong to the host's widget
    // tree; the task ends when the panel closes, so it is kept and run to its end after close().
    struct Shown {
        AdaptivePanel* frame;
        QWidget* chips;
        QScrollArea* scroll;
        QCoro::Task<void> showing;
    };
    const auto open = [&] {
        auto* panel = new DeviceConnectionPanel({}, nullptr, menu);
        auto showing = showAdaptivePanel(&host, QStringLiteral("Device connection"), QIcon(), panel);
        settle();
        // The frame is found two levels above the panel. If the nesting changes, this walk has to
        // change with it, or the cast gives null.
        auto* frame = qobject_cast<AdaptivePanel*>(panel->parentWidget()->parentWidget());
        return Shown{frame, panel->findChild<QWidget*>(QStringLiteral("commTypeChips")),
                     panel->findChild<QScrollArea*>(QStringLiteral("deviceConnectionPanelScroll")), std::move(showing)};
    };
    // Counts columns as the distinct left edges of visible cards: two cards both at x = 0 make one
    // column, cards at 0 and 600 make two. It takes at least two cards to tell the layouts apart.
    const auto columns = [&] {
        std::set<int> xs;
        for (DeviceCard* card : host.findChildren<DeviceCard*>())
            if (card->isVisible())  // cards of a closed panel are hidden
                xs.insert(card->x());
        return xs.size();
    };
    // Both conditions are needed: content can be wider than the viewport even when the scroll bar
    // itself has no range.
    const auto scrollsSideways = [](QScrollArea* scroll) {
        return scroll->horizontalScrollBar()->maximum() > 0 || scroll->widget()->width() > scroll->viewport()->width();
    };

    Shown first = open();
    ASSERT_TRUE(waitUntil([&] { return menu.initialized(); }));
    auto* chip = host.findChild<QToolButton*>(QStringLiteral("commTypeChip_GC_CAN"));
    ASSERT_TRUE(chip);
    QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
    // With a single card columns() could never reach 2, so the checks below need both channels
    // listed first.
    ASSERT_TRUE(waitUntil([&] { return host.findChildren<DeviceCard*>().size() >= 2; }));
    settle();
    EXPECT_TRUE(first.frame->isSheet());
    // Chips on one line share the same y, so two or more distinct values mean that they wrapped.
    std::set<int> rows;
    for (QToolButton* c : first.chips->findChildren<QToolButton*>()) {
        EXPECT_LE(c->geometry().right(), first.chips->width()) << c->objectName().toStdString();
        rows.insert(c->y());
    }
    EXPECT_GE(rows.size(), 2u) << "the chips do not wrap";
    EXPECT_FALSE(scrollsSideways(first.scroll));
    EXPECT_EQ(columns(), 1u);
    // Kept for people to look at (the main window itself stops a little above 400 wide).
    const QString shots = TestPaths::build("/artifacts/keyboard");
    QDir().mkpath(shots);
    // Dark comes first, so the light theme is the one left in force for the rest of the test.
    for (const AppThemeData* theme : {&AppTheme::darkTheme(), &AppTheme::lightTheme()}) {
        AppTheme::apply(*theme);
        settle();
        host.grab().save(shots + (theme->isDark() ? QStringLiteral("/device-sheet-400-dark.png")
                                                  : QStringLiteral("/device-sheet-400-light.png")));
    }

    host.resize(1600, 900);
    settle();
    EXPECT_FALSE(first.frame->isSheet());
    EXPECT_EQ(columns(), 2u) << "not laid out again when resized while open";
    // Back to the narrow size with the same panel, to show that the change of layout works in both
    // directions.
    host.resize(400, 800);
    settle();
    EXPECT_EQ(columns(), 1u);
    EXPECT_FALSE(scrollsSideways(first.scroll));
    // Closing lets the showing task end. It is run out and the remaining events are drained before
    // the second panel opens on the same host.
    first.frame->close();
    run(std::move(first.showing));
    VirtualClock::drainEvents();

    // The host is widened before the panel exists, so the two columns have to come from the first
    // layout and not from a later resize.
    host.resize(1600, 900);
    settle();
    Shown again = open();
    EXPECT_FALSE(again.frame->isSheet());
    EXPECT_EQ(columns(), 2u) << "a reopened panel on a wide window lists its cards in one column";
    again.frame->close();
    run(std::move(again.showing));
}

// A serial from a link waits until the panel shows, then goes through the permission check;
// a refusal is said on the card, and the retry asks again.
TEST_F(DevicePanelFlowTest, ALinkedSerialIsTakenUpOnceThePanelShowsAndARefusalIsSaidOnTheCard)
{
    storeConsent(true);
    run(prefs.initialize());
    QWidget host;
    // The host is given a size but not shown yet, so the first half of the test runs with the
    // panel built and invisible.
    host.resize(1280, 900);
    LinkedSerial link;
    link.set(BmsScanSerial::tryParse(QStringLiteral("1234")));
    int asked = 0;
    // Stands in for the permission check: it counts how often it is asked and refuses each time.
    auto refuse = [&asked]() -> QCoro::Task<bool> {
        ++asked;
        co_return false;
    };
    auto* panel = new DeviceConnectionPanel(refuse, &link, menu);
    auto* card = panel->findChild<LinkedDeviceCard*>();
    ASSERT_TRUE(card);
    // Gives the event loop a chance to take the serial up too early; without this pause the zero
    // below would prove little.
    settle();
    EXPECT_EQ(asked, 0) << "taken up before the panel shows";
    EXPECT_TRUE(card->pendingSerial());

    host.show();
    auto showing = showAdaptivePanel(&host, QStringLiteral("Device connection"), QIcon(), panel);
    // Waiting for a result also makes it valid to dereference the optional below.
    ASSERT_TRUE(waitUntil([&] { return card->linkResult().has_value(); }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(*card->linkResult(), ScannedConnectionResult::permissionDenied);
    EXPECT_FALSE(card->linking());
    EXPECT_TRUE(card->isVisible());
    auto* status = card->findChild<AppElidedLabel*>(QStringLiteral("linkedStatus"));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->text().startsWith("The app cannot connect to BMS devices")) << status->text().toStdString();
    // The content has to be usable after a refusal, or the person could not pick a device by hand.
    EXPECT_TRUE(panel->findChild<QWidget*>(QStringLiteral("deviceConnectionPanelContent"))->isEnabled());

    auto* retry = card->findChild<QAbstractButton*>(QStringLiteral("linkedRetryButton"));
    ASSERT_TRUE(retry && retry->isVisible());
    QTest::mouseClick(retry, Qt::LeftButton, {}, retry->rect().center());
    // The old result is already permissionDenied, so waiting for that value would pass at once.
    // The second question together with the end of linking shows that the retry really ran
    // through.
    ASSERT_TRUE(waitUntil([&] { return asked == 2 && !card->linking(); }));
    EXPECT_EQ(*card->linkResult(), ScannedConnectionResult::permissionDenied);

    qobject_cast<AdaptivePanel*>(panel->parentWidget()->parentWidget())->close();
    run(std::move(showing));
}

namespace {
// Writes stem-light.png and stem-dark.png, for instance device-panel-unanswered-dark.png. The
// folder is made first because saving an image does not create it. The light theme is put back at
// the end for whatever the test does next.
void saveBothThemes(QWidget* window, const char* stem)
{
    QDir().mkpath(TestPaths::build("/artifacts"));
    for (const auto& [theme, suffix] : {std::pair{&AppTheme::lightTheme(), "light"}, std::pair{&AppTheme::darkTheme(), "dark"}}) {
        AppTheme::apply(*theme);
        window->grab().save(TestPaths::build("/artifacts/%1-%2.png").arg(QLatin1String(stem), QLatin1String(suffix)));
    }
    AppTheme::apply(AppTheme::lightTheme());
}
} // namespace

TEST_F(DevicePanelFlowTest, AHandshakeNobodyAnswersSaysSoOnTheCard)
{
    storeConsent(true);
    run(prefs.initialize());
    open(1280);
    click(QStringLiteral("headerConnectionButton"));
    ASSERT_TRUE(waitFor(QStringLiteral("deviceConnectionPanel")));
    click(QStringLiteral("commTypeChip_GC_CAN"));
    ASSERT_TRUE(waitFor(QStringLiteral("deviceCard_GC_CAN1")));

    // The BMS is wired to the other channel: nobody answers the link handshake on this one.
    FakeVendorCanDevice::instance().setBmsChannel(1);
    // The channel is switched only after the card is listed, so the search succeeds and just the
    // handshake goes unanswered.
    click(QStringLiteral("deviceCard_GC_CAN1"));
    auto* card = visible<DeviceCard>(QStringLiteral("deviceCard_GC_CAN1"));
    ASSERT_TRUE(card);
    // The label may be null as long as there is nothing to say, so it is tested before its
    // visibility. The long limit leaves room for the handshake to give up; on failure the device's
    // state is printed.
    ASSERT_TRUE(waitUntil([&] { return card->detailLabel() && card->detailLabel()->isVisible(); }, Millis(30000)))
        << int(menu.devices().find(QStringLiteral("GC_CAN1"))->state);
    EXPECT_EQ(card->detailLabel()->text(), "The BMS did not answer on GC_CAN1 at 250k");
    // The chevron instead of the check mark, together with the idle header, shows that the card is
    // back to being offered for connection.
    EXPECT_EQ(card->trailingKind(), "chevron");
    EXPECT_EQ(connection()->state(), HeaderConnectionButton::State::idle);
    saveBothThemes(window, "device-panel-unanswered");

    // The next try that connects takes the text away.
    FakeVendorCanDevice::instance().setBmsChannel(0);
    click(QStringLiteral("deviceCard_GC_CAN1"));
    ASSERT_TRUE(waitUntil([&] { return connection()->state() == HeaderConnectionButton::State::connected; }));
    // A label that is gone and one that is hidden both count as taken away. The card is the same
    // widget as before the second try.
    EXPECT_FALSE(card->detailLabel() && card->detailLabel()->isVisible());
}

TEST_F(DevicePanelFlowTest, ABmsThatFallsSilentStaysConnectedAndTheHeaderSaysItDoesNotAnswer)
{
    storeConsent(true);
    run(prefs.initialize());
    open(1280);
    // This test drives the menu model directly instead of clicking, since only the header's
    // behaviour after connecting is of interest.
    menu.init();
    run(menu.selectCommunicationType(MenuViewModel::kGcCan));
    ASSERT_TRUE(waitUntil([&] { return menu.devices().find(QStringLiteral("GC_CAN1")) != nullptr; }));
    run(menu.connectDeviceClicked(QStringLiteral("GC_CAN1")));
    // The serial in the header proves that polls were being answered, so the notice that appears
    // later can only stem from the silence set below.
    ASSERT_TRUE(waitUntil([&] { return window->header()->serialLabel()->text() == expectedSerial(); }));
    BmsSilenceNotice* notice = window->header()->silenceNotice();
    EXPECT_FALSE(notice->isVisible());

    FakeVendorCanDevice::instance().simulator().faults().silent = true;
    const qint64 from = vc.clock.steadyMs();
    ASSERT_TRUE(waitUntil([&] { return notice->isVisible(); }, Millis(30000)));
    // The notice must not come before kUnansweredAfter has passed on the fixture's clock, so a
    // short gap in the answers does not raise it.
    EXPECT_GE(vc.clock.steadyMs() - from, BmsModel::kUnansweredAfter.count());
    EXPECT_EQ(notice->headlineText(), "The BMS does not answer");
    EXPECT_EQ(connection()->text(), "Connected") << "the link state stays as it is";
    saveBothThemes(window, "header-bms-unanswered");

    // Nothing reconnects here: once the simulator answers again, the running poll alone has to
    // remove the notice.
    FakeVendorCanDevice::instance().simulator().clearFaults();
    ASSERT_TRUE(waitUntil([&] { return !notice->isVisible(); })) << "the next poll that succeeds ends it";
    EXPECT_EQ(connection()->text(), "Connected");
}
