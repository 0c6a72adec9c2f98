/*
 * Drives a main view through the workspace fixture and checks what a user would meet: navigation
 * by width, pages by permission, texts by language, and the device, user and Bluetooth permission
 * panels. The usual path is open(), then a change of width, rights or language, then settle()
 * before the result is read. Flows that wait for the user are started first, answered with
 * click(), and only then handed to run() to finish; running such a flow before its click would
 * wait for an answer that nobody gives.
 */
#include "view/workspace_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>

#include "appwrite/app_feature.h"
#include "support/capture_into.h"
#include "support/qstring_printer.h"
#include "view/header_view.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/dashboard_page.h"
#include "view/linked_serial.h"
#include "view/widgets/header_connection_button.h"
#include "view/widgets/main_navigation.h"

namespace {
// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class MainViewTest : public WorkspaceFixture {};

// Keeps the order of the destinations, so comparing the result with a list checks the order of the
// pages as well as which ones exist.
QStringList titlesOf(const MainView& view)
{
    QStringList titles;
    for (const PageDestination& d : view.destinations())
        titles << d.title;
    return titles;
}
} // namespace

TEST_F(MainViewTest, NavigationFollowsTheWidthClass)
{
    struct Case {
        int width;
        ResponsiveLayout layout;
        bool strip;
        int railWidth;
    };
    // Neighbouring cases sit on both sides of a breakpoint: 699 to 700 leaves mobile, 1199 to 1200
    // enters desktop. The view opens at 1280, so the first resize crosses both limits in one go
    // and the later ones widen it again.
    const Case cases[] = {{699, ResponsiveLayout::mobile, true, 0},
                          {700, ResponsiveLayout::tablet, false, 76},
                          {1199, ResponsiveLayout::tablet, false, 76},
                          {1200, ResponsiveLayout::desktop, false, 224}};
    MainView& view = open(1280);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        view.resize(c.width, 800);
        settle();
        EXPECT_EQ(view.layoutClass(), c.layout);
        // On mobile a strip takes the place of the rail, so the rail width is compared only
        // without one; the 0 in the first case is never read.
        EXPECT_EQ(view.navigation()->strip() != nullptr, c.strip);
        if (!c.strip)
            EXPECT_EQ(view.navigation()->width(), c.railWidth);
        EXPECT_EQ(view.header()->serialCaption()->isVisible(), !c.strip) << "no \"Serial\" label on mobile";
        EXPECT_EQ(view.header()->height(), 60);
    }
}

TEST_F(MainViewTest, PagesFollowPermissionsAndKeepTheirWidgetsAcrossSwitches)
{
    MainView& view = open();
    EXPECT_EQ(titlesOf(view), QStringList({"Monitor", "Battery Information"}));
    ASSERT_EQ(view.navigation()->items().size(), 2);
    EXPECT_TRUE(find(QStringLiteral("monitorView")));

    // Kept to compare identity after the rights change: the same pointer shows that the page was
    // carried over, not built again.
    QWidget* monitor = view.pageOf(PageKind::monitor);
    click(QStringLiteral("navItem_batteryInfo"));
    EXPECT_EQ(view.tabController(), 1);
    EXPECT_EQ(view.currentPage(), view.pageOf(PageKind::batteryInfo));

    // The list given to grant() is the complete set of rights, not an addition to it, which is why
    // the later call names config.read again.
    permissions.grant({QStringLiteral("config.read")});
    settle();
    EXPECT_EQ(titlesOf(view), QStringList({"Monitor", "Battery Information", "Config"}));
    // The selection was 1 before, and Battery Information still exists at that index, yet the
    // longer list starts again at 0.
    EXPECT_EQ(view.tabController(), 0) << "a new page list selects the first page";
    EXPECT_EQ(view.pageOf(PageKind::monitor), monitor) << "a page that stays keeps its state";

    // A rebuild with the same pages keeps the selection.
    click(QStringLiteral("navItem_config"));
    // The extra right brings no page of its own: the list still has three entries, so index 2
    // stays selected.
    permissions.grant({QStringLiteral("config.read"), QStringLiteral("config.write")});
    settle();
    EXPECT_EQ(view.tabController(), 2);
}

// Rights that change before a page was ever shown (a sign-in answering during the quit)
// build every page and drop them again unseen, and the quit drops the rest, some of them
// never shown either: each takes all its widgets with it, none stays behind as a window.
TEST_F(MainViewTest, PagesDroppedBeforeTheyWereShownLeaveNoWindowBehind)
{
    // Taken before open(), so that top-level widgets which already existed are not counted as left
    // behind.
    const QWidgetList before = QApplication::topLevelWidgets();
    MainView& view = open();
    // Every page but the Scripts page, whose view model needs the program's file dialog.
    QStringList everything;
    for (AppFeature feature : allAppFeatures())
        if (feature != AppFeature::scriptRead)
            everything << featureId(feature);
    permissions.grant(everything, QStringLiteral("user-1"));
    settle();
    // The charts page stands for those that need a right: it must exist after the full grant and
    // be gone after the empty one, before the window is deleted.
    ASSERT_TRUE(view.pageOf(PageKind::charts)) << "every page is built, shown or not";
    permissions.grant({});
    settle();
    ASSERT_FALSE(view.pageOf(PageKind::charts));
    // Deleted here instead of at the end of the test so that what survives it can be inspected.
    // The pointer is cleared because it is shared with the fixture, and view is not touched from
    // here on.
    delete window;
    window = nullptr;
    // A widget still waiting for deferred deletion is listed by topLevelWidgets(), so queued work
    // has to run before the count.
    VirtualClock::drainEvents();

    QStringList left;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (!before.contains(widget)) {
            // Named by what is inside it: the rows and cells have no names of their own.
            QStringList names;
            for (const QObject* child : widget->findChildren<QObject*>())
                if (!child->objectName().isEmpty())
                    names << child->objectName();
            // A stray widget named "page" that holds "a" and "b" is reported as page[a b].
            left << widget->objectName() + u'[' + names.join(u' ') + u']';
        }
    EXPECT_TRUE(left.isEmpty()) << left.join(QStringLiteral(", ")).toStdString();
}

// The robot and a system that changes its language at run time send a language change to
// every widget: the frame's own texts follow, the pages and the selection stay.
TEST_F(MainViewTest, ALanguageChangeTranslatesTheFrameAndKeepsThePages)
{
    permissions.grant({QStringLiteral("control.reset")});
    MainView& view = open();
    click(QStringLiteral("navItem_control"));
    QWidget* control = view.pageOf(PageKind::control);
    const auto switchTo = [&](const char* code) {
        // The language must be set before the events go out: sendEvent() delivers at once, and the
        // receivers read their new texts while handling it.
        AppLocalizations::setActiveLanguage(QString::fromLatin1(code));
        // As an installed translation does: each window, and from there each child, after
        // its parent has rebuilt what it owns.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            QEvent change(QEvent::LanguageChange);
            QCoreApplication::sendEvent(window, &change);
        }
        settle();
    };
    struct Case {
        const char* language;
        QStringList titles;
        const char* serial;
        const char* connect;
        const char* confirm;
    };
    const Case cases[] = {{"zh", {"监控", "电池信息", "控制"}, "串号", "连接设备", "确认"},
                          {"en", {"Monitor", "Battery Information", "Ctrl"}, "Serial", "Connect device", "Confirm"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        switchTo(c.language);
        EXPECT_EQ(titlesOf(view), c.titles);
        // Buttons are looked up again after each switch, so the check also holds if the frame has
        // rebuilt them; only the page has to remain the same object.
        auto* chip = find<QAbstractButton>(QStringLiteral("navItem_control"));
        ASSERT_TRUE(chip);
        // Control is the last of the three destinations, so last() is the text its navigation item
        // must carry.
        EXPECT_EQ(chip->text(), c.titles.last());
        EXPECT_EQ(view.header()->serialCaption()->text(), QString::fromUtf8(c.serial));
        EXPECT_EQ(find<QAbstractButton>(QStringLiteral("headerConnectionButton"))->text(), QString::fromUtf8(c.connect));
        auto* confirm = find<QAbstractButton>(QStringLiteral("ctrlConfirm_reset"));
        ASSERT_TRUE(confirm);
        EXPECT_EQ(confirm->text(), QString::fromUtf8(c.confirm));
        EXPECT_EQ(view.pageOf(PageKind::control), control);
        EXPECT_EQ(view.currentPage(), control) << "the page on screen stays";
        // A destination whose page is null is passed over; in the others, every dashboard frame
        // found inside must carry the translated title.
        for (const PageDestination& d : view.destinations())
            if (QWidget* page = view.pageOf(d.kind))
                for (const DashboardPage* frame : page->findChildren<DashboardPage*>())
                    EXPECT_EQ(frame->header()->titleLabel()->text(), d.title) << PageCatalog::name(d.kind).toStdString();
    }
}

TEST_F(MainViewTest, DecliningConsentFromTheDevicePanelOpensNothing)
{
    // No consent has been stored, so the flow stops at the consent question before it gets to the
    // panel.
    run(prefs.initialize());
    MainView& view = open();
    auto opening = view._showDeviceConnectionPanel(BmsScanSerial::tryParse(QStringLiteral("1234")));
    // The open flag and the linked serial are set as soon as the flow starts, while the consent
    // question is still unanswered; refusing has to undo both.
    EXPECT_TRUE(view.devicePanelOpen());
    EXPECT_TRUE(view.linkedSerial().value());
    click(QStringLiteral("cloudConsentDisagree"));
    run(std::move(opening));
    EXPECT_FALSE(visible(QStringLiteral("deviceConnectionPanel")));
    EXPECT_FALSE(view.devicePanelOpen());
    EXPECT_FALSE(view.linkedSerial().value()) << "the linked serial is cleared";
    EXPECT_TRUE(prefs.hasCloudUploadDecision()) << "the refusal is stored";
    EXPECT_FALSE(prefs.cloudUploadEnabled());
}

TEST_F(MainViewTest, ALinkWhileThePanelIsOpenReplacesItsSerialWithoutASecondPanel)
{
    // Consent has to be in the store before initialize() loads the preferences; the flow then
    // reaches the panel without asking.
    storeConsent(true);
    run(prefs.initialize());
    MainView& view = open();
    auto first = view._showDeviceConnectionPanel();
    ASSERT_TRUE(waitFor(QStringLiteral("deviceConnectionPanel")));
    // This second call finishes while the panel is still open, since it only hands over its
    // serial. The first one stays pending until the close button is clicked, so it is run after
    // that.
    run(view._showDeviceConnectionPanel(BmsScanSerial::tryParse(QStringLiteral("5678"))));
    EXPECT_EQ(window->findChildren<QWidget*>(QStringLiteral("deviceConnectionPanel")).size(), 1);
    EXPECT_EQ(view.linkedSerial().value()->value(), QStringLiteral("5678"));

    click(QStringLiteral("adaptivePanelClose"));
    run(std::move(first));
    EXPECT_FALSE(view.devicePanelOpen());
    EXPECT_FALSE(visible(QStringLiteral("deviceConnectionPanel")));
}

TEST_F(MainViewTest, UserPanelIsSingleAndTitled)
{
    MainView& view = open();
    click(QStringLiteral("headerUserButton"));
    EXPECT_TRUE(view.userPanelOpen());
    auto* title = visible<AppElidedLabel>(QStringLiteral("adaptivePanelTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "User Info");
    click(QStringLiteral("headerUserButton"));
    // findChildren() counts hidden widgets too, so a second panel behind the first would be
    // noticed.
    EXPECT_EQ(window->findChildren<QWidget*>(QStringLiteral("userInfoPanel")).size(), 1);
    click(QStringLiteral("adaptivePanelClose"));
    EXPECT_FALSE(view.userPanelOpen());
}

TEST_F(MainViewTest, PermissionFlowCancelShowsNoSecondDialog)
{
    MainView& view = open();
    bluetooth.granted = false;
    std::optional<bool> answer;
    // The optional stays empty until the flow ends, and an empty optional is not equal to false,
    // so the comparison below also proves that an answer arrived.
    auto check = captureInto(view._checkAndRequestPermissions(), &answer);
    ASSERT_TRUE(waitFor(QStringLiteral("bluetoothExplanationDialog")));
    click(QStringLiteral("permissionCancel"));
    run(std::move(check));
    EXPECT_EQ(answer, false);
    // Cancelling the explanation ends the flow before the system is asked for the permission.
    EXPECT_EQ(bluetooth.requests, 0);
    EXPECT_FALSE(visible(QStringLiteral("bluetoothDeniedDialog")));

    // Continue, still refused: the denial with "Open Settings".
    auto again = captureInto(view._checkAndRequestPermissions(), &answer);
    click(QStringLiteral("permissionContinue"));
    click(QStringLiteral("permissionOpenSettings"));
    run(std::move(again));
    // The answer already held false from the first round; the settings count of 1 is what shows
    // that this flow went through the denial dialog.
    EXPECT_EQ(answer, false);
    EXPECT_EQ(bluetooth.settingsOpened, 1);
}
