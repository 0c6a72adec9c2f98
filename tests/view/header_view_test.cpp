/*
 * Checks the workspace header as the window shows it: the serial chip, the connection button and
 * what follows an unexpected drop. The serial tests push poll data into the header view model and
 * read the label back. The connection tests store the consent, initialize the preferences and then
 * open the window; one connects through the menu over a fake BLE central, the other reports drops
 * straight to the header. All of them read the fixture's one window, so open() comes before any
 * access to the header.
 */
#include "support/work_teardown.h"
#include "view/workspace_fixture.h"

#include <QLabel>
#include <QSignalSpy>

#include "fakes/fake_ble_central.h"
#include "fakes/fixed_ble_name_filter.h"
#include "model/bms_model/communication/ble_communication.h"
#include "view/header_view.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/header_connection_button.h"

namespace {
class HeaderViewTest : public WorkspaceFixture {
protected:
    // The members below are already built when this body runs, so the registry hands out a
    // finished object, and it is the same one the tests use.
    HeaderViewTest() { registry.set(MenuViewModel::kBle, [this] { return &ble; }); }
    ~HeaderViewTest() override
    {
        // The window goes first, while the BLE objects still exist: members are destroyed only
        // after this body, ble before the filter and the central it was built from.
        delete window;
        window = nullptr;
        stopAndWaitOut(bms);
    }

    QString snackText()
    {
        auto* bar = AppSnackBarHost::of(window).current();
        return bar && bar->isVisible() ? bar->message() : QString();
    }

    FakeBleCentral central;
    FixedBleNameFilter filter{{QStringLiteral("ZWB")}};
    BleCommunication ble{central, filter};
};
} // namespace

TEST_F(HeaderViewTest, SerialFollowsPollResultsAndNotifiesOnlyOnChange)
{
    open();
    QLabel* serial = window->header()->serialLabel();
    EXPECT_EQ(serial->text(), "ZWB-xxxxxxxxxx");
    EXPECT_EQ(serial->textInteractionFlags(), Qt::NoTextInteraction) << "the placeholder is no serial to copy";
    QSignalSpy spy(&header, &HeaderViewModel::changed);
    DynamicData data;
    data.serial = QStringLiteral("ZWB-42");
    // The same data is delivered twice; the second delivery changes nothing, so the count stays at
    // 1.
    header.dynamicDataOnListen(data);
    header.dynamicDataOnListen(data);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(serial->text(), "ZWB-42");
    EXPECT_TRUE(serial->textInteractionFlags() & Qt::TextSelectableByMouse) << "a serial can be copied";
    data.serial.clear();
    header.dynamicDataOnListen(data);
    EXPECT_EQ(serial->text(), "—");
    EXPECT_EQ(serial->textInteractionFlags(), Qt::NoTextInteraction) << "the dash is no text to select";
}

// The serial is fitted once the header is shown, and again whenever it changes.
TEST_F(HeaderViewTest, SerialShrinksToFitItsChipAndGrowsBack)
{
    open();
    QLabel* serial = window->header()->serialLabel();
    const qreal headerSize = window->header()->font().pointSizeF();
    // Qt gives -1 as the point size of a font set in pixels, and then 11 is expected; a 10 point
    // header expects 11 as well, being 10 + 1.
    const qreal full = headerSize > 0 ? headerSize + 1 : 11;
    EXPECT_EQ(serial->font().pointSizeF(), full) << "a short serial has the full size from the first frame";
    DynamicData data;
    data.serial = QString(60, QLatin1Char('W'));
    header.dynamicDataOnListen(data);
    EXPECT_LT(serial->font().pointSizeF(), full);
    // The size has to be worked out from the full size again, not from the shrunk font, or the
    // short serial would stay small.
    data.serial = QStringLiteral("ZWB-42");
    header.dynamicDataOnListen(data);
    EXPECT_EQ(serial->font().pointSizeF(), full);
}

TEST_F(HeaderViewTest, CompactConnectedButtonShowsOnlyItsMark)
{
    storeConsent(true);
    run(prefs.initialize());
    open(600);
    auto* button = window->header()->connectionButton();
    EXPECT_EQ(button->text(), "Connect device");
    EXPECT_TRUE(button->showsText());
    EXPECT_LE(button->maximumWidth(), 142);

    central.addPeripheral(QStringLiteral("AA:01"), QStringLiteral("ZWB-1"), nullptr);
    menu.init();
    run(menu.selectCommunicationType("BLE"));
    settle(Millis(1000));
    ASSERT_TRUE(menu.devices().find(QStringLiteral("AA:01")));
    run(menu.connectDeviceClicked(QStringLiteral("AA:01")));
    waitUntil([&] { return button->state() == HeaderConnectionButton::State::connected; });
    EXPECT_EQ(button->state(), HeaderConnectionButton::State::connected);
    EXPECT_FALSE(button->showsText()) << "compact and connected: the check mark only";
    // The state is still connected here; only the width changes, so the text returns because of
    // the room.
    window->resize(1280, 800);
    settle();
    EXPECT_TRUE(button->showsText());
    EXPECT_EQ(button->text(), "Connected");
}

TEST_F(HeaderViewTest, UnexpectedDropNoticeUnlessTheConnectionIsSomeoneElses)
{
    storeConsent(true);
    run(prefs.initialize());
    open();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> during;  // within the 100 ms
        bool notice;
    };
    // Declared outside the loop so that the reconnect task outlives the arrange call that starts
    // it.
    std::optional<QCoro::Task<void>> hold;
    const Case cases[] = {
        {"a pack session owns the connection", [&] { menu.packConnectionOwner().claim(QStringLiteral("pack-1")); }, {}, false},
        {"automatic testing", [&] { menu.setAutomaticTesting(true); }, {}, false},
        {"an expected reconnect",
         [&] {
             hold.emplace(ble.withExpectedReconnect<void>([]() -> QCoro::Task<void> { co_await sleepFor(Millis(500)); }));
         },
         {}, false},
        {"the connection changed hands meanwhile", {}, [&] { menu.packConnectionOwner().claim(std::nullopt); }, false},
        {"a plain drop", {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (auto* bar = AppSnackBarHost::of(window).current())
            bar->dismiss();
        if (c.arrange)
            c.arrange();
        window->header()->onUnexpectedDisconnect();
        settle(Millis(50));
        // Runs 50 ms after the drop is reported; the check follows 100 ms later, at 150 ms, when
        // the 100 ms have passed.
        if (c.during)
            c.during();
        settle(Millis(100));
        EXPECT_EQ(snackText() == "Not connected", c.notice);
        EXPECT_EQ(window->devicePanelOpen(), c.notice) << "the device panel opens with the notice";
        // Reset for the next case.
        if (const std::optional<QString> owner = menu.packConnectionOwner().packSessionId())
            menu.packConnectionOwner().release(*owner);
        menu.setAutomaticTesting(false);
        // The task sleeps for 500 ms, so it was still pending at the check; it is waited out here
        // so that the next case starts without it.
        if (hold) {
            settle(Millis(600));
            run(std::move(*hold));
            hold.reset();
        }
    }
}
