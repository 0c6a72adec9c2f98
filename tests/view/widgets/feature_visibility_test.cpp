// The one gate between a right and what the user sees: each control shows exactly while its
// feature is allowed, follows sign-in, sign-out and grant changes at once without being
// rebuilt, leaves no gap while hidden, and a control made before its parent never opens as a
// window of its own. Then the same through the real main view's control screen.
#include <algorithm>
#include <map>

#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "view/widgets/feature_visibility.h"
#include "view/workspace_fixture.h"

namespace {
// Serves both as the fixed height of a button and as the step in the expected positions, so the
// two cannot drift apart.
constexpr int kRowHeight = 20;

// One fixed-height button per feature in a shown column without spacing, so the i-th shown
// button sits at i rows from the top when hidden ones leave no gap.
class GatedColumn {
public:
    // The gates work from the permissions passed by reference, so that object has to outlive the
    // column; the tests declare it first.
    explicit GatedColumn(UserPermissions& permissions)
    {
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        for (AppFeature f : allAppFeatures()) {
            auto* button = new QPushButton(appFeatureName(f));
            button->setFixedHeight(kRowHeight);
            // The gate is attached while the button still has no parent, so adding the button to
            // the layout afterwards must not undo the gate's decision.
            new FeatureVisibility(f, button, permissions);
            column->addWidget(button);
            buttons[f] = button;
        }
        // Takes up the height left by hidden buttons, so the shown ones stay packed at the top
        // instead of spreading out.
        column->addStretch(1);
        // One row more than there are features, so even with every button shown each gets its full
        // height.
        window.resize(300, int(kAppFeatureCount + 1) * kRowHeight);
        window.show();
    }
    // The features whose buttons show, top to bottom, each checked to sit in the next row.
    QStringList shown()
    {
        // Hiding a widget only marks the layout as outdated. Activating it applies the new
        // positions now, without an event loop turn, so the y checks see current values.
        window.layout()->activate();
        QStringList names;
        for (AppFeature f : allAppFeatures()) {
            QPushButton* b = buttons[f];
            if (!b->isVisible())
                continue;
            // The list holds just the shown buttons found so far, so its size is the row expected
            // next: the third shown button must be at y 40, however many hidden ones lie between.
            EXPECT_EQ(b->y(), int(names.size()) * kRowHeight) << appFeatureName(f).toStdString() << " leaves a gap above";
            names << appFeatureName(f);
        }
        return names;
    }

    QWidget window;
    // Plain pointers; the buttons belong to the window through its layout.
    std::map<AppFeature, QPushButton*> buttons;
};

QStringList names(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* n : list)
        out << QString::fromLatin1(n);
    return out;
}
} // namespace

TEST(FeatureVisibility, EachControlShowsExactlyWhileItsRightIsGrantedAndFollowsEveryChange)
{
    struct Case {
        const char* what;
        QStringList grant;
        // An empty optional is nobody signed in, which differs from the guest id: both are refused
        // cloud rights, but the guest is passed as a user.
        std::optional<QString> user;
        QStringList shown;
    };
    const QString guest = QString::fromLatin1(UserPermissions::kGuestUserId);
    // The cases run in turn on one column, so each is also a change from the one before, and a
    // grant replaces the previous one instead of adding to it. Shown names follow the feature
    // order, not the grant order: the first case grants logs.clear before control.reset but
    // expects reset first.
    const Case cases[] = {
        {"local rights without an account", names({"config.read", "logs.clear", "control.reset"}), std::nullopt,
         names({"configRead", "reset", "logsClear"})},
        {"a cloud right needs a signed-in user", names({"config.read", "config.cloud.upload"}), std::nullopt,
         names({"configRead"})},
        {"signed in, the cloud right shows", names({"config.read", "config.cloud.upload"}), QStringLiteral("u1"),
         names({"configRead", "configCloudUpload"})},
        {"the guest grant holds no cloud right", names({"config.cloud.upload", "firmware.upgrade"}), guest,
         names({"firmwareUpgrade"})},
        {"management brings every cloud right", names({"access.manage"}), QStringLiteral("u1"),
         names({"configCloudUpload", "configCloudBrowse", "configCloudDownload", "configCloudDelete", "accessManage"})},
        {"management needs a signed-in user", names({"access.manage", "charts.read"}), std::nullopt,
         names({"chartsRead"})},
        {"an empty grant shows nothing", {}, QStringLiteral("u1"), {}},
    };
    ScopedVirtualClock vc;
    GrantablePermissions permissions;
    GatedColumn column(permissions);
    EXPECT_EQ(column.shown().join(','), QString()) << "no grant before sign-in";
    std::map<AppFeature, QPushButton*> first = column.buttons;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        permissions.grant(c.grant, c.user);
        // Read right after the grant with no event processing between, so the gates have to react
        // within the call.
        EXPECT_EQ(column.shown().join(','), c.shown.join(','));
    }
    permissions.grant(names({"logs.read", "script.read"}));
    EXPECT_EQ(column.shown().join(','), "logsRead,scriptRead");
    permissions.reset();
    EXPECT_EQ(column.shown().join(','), QString()) << "dropping the grant hides everything at once";
    for (auto& [feature, button] : column.buttons) {
        EXPECT_EQ(button, first[feature]) << "the controls are never rebuilt";
        // Stops the test when no gate is found, because the next line dereferences it.
        ASSERT_TRUE(FeatureVisibility::of(button));
        EXPECT_EQ(FeatureVisibility::of(button)->feature(), feature);
    }
}

TEST(FeatureVisibility, AControlMadeBeforeItsParentNeverOpensAsAWindowAndKeepsItsGateInALayout)
{
    ScopedVirtualClock vc;
    GrantablePermissions permissions;
    permissions.grant(names({"logs.clear"}));
    QWidget window;
    auto* row = new QVBoxLayout(&window);
    // Shown before it has children, so buttons added later start hidden and depend on the layout
    // to show them.
    window.show();

    auto* allowed = new QPushButton(QStringLiteral("clear"));
    new FeatureVisibility(AppFeature::logsClear, allowed, permissions);
    auto* denied = new QPushButton(QStringLiteral("reset"));
    new FeatureVisibility(AppFeature::reset, denied, permissions);
    // A visible widget without a parent is a top-level window, so here the gate has to hold back
    // even though the right is granted.
    EXPECT_FALSE(allowed->isVisible()) << "an allowed control without a parent would be a window of its own";
    EXPECT_FALSE(denied->isVisible());

    row->addWidget(allowed);
    row->addWidget(denied);
    vc.clock.advance(Millis(0)); // layouts show their new children from the event loop
    EXPECT_TRUE(allowed->isVisible());
    EXPECT_FALSE(allowed->isWindow());
    EXPECT_FALSE(denied->isVisible()) << "the layout does not show what the right hides";

    // Replaces the earlier grant, so a single call has to show one button and hide the other.
    permissions.grant(names({"control.reset"}));
    EXPECT_TRUE(denied->isVisible());
    EXPECT_FALSE(allowed->isVisible());
    EXPECT_EQ(FeatureVisibility::of(&window), nullptr) << "an ungated widget has no gate";
}

TEST(FeatureVisibility, TheOwnersReasonHoldsAnAllowedControlBackAcrossRightChanges)
{
    ScopedVirtualClock vc;
    GrantablePermissions permissions;
    QWidget window;
    auto* row = new QVBoxLayout(&window);
    auto* upload = new QPushButton(QStringLiteral("upload"));
    row->addWidget(upload);
    // Here the button is in the layout before its gate is made, the reverse of the order in the
    // other tests.
    auto* gate = new FeatureVisibility(AppFeature::configCloudUpload, upload, permissions);
    window.show();

    // Set while the right is still missing, so the owner's refusal must be remembered when the
    // grant arrives. The control shows only when it is both wanted and allowed.
    gate->setWanted(false);
    permissions.grant(names({"config.cloud.upload"}), QStringLiteral("u1"));
    // Reports the right alone, whatever the owner wants, so it is true while the button stays
    // hidden.
    EXPECT_TRUE(gate->allowed());
    // Checks isHidden because it is the button's own state; isVisible would also be false if
    // merely an ancestor were hidden.
    EXPECT_TRUE(upload->isHidden()) << "allowed but not wanted";
    gate->setWanted(true);
    EXPECT_TRUE(upload->isVisible());
    // The same user stays signed in with an empty grant, so losing the right alone has to hide the
    // button.
    permissions.grant({}, QStringLiteral("u1"));
    EXPECT_TRUE(upload->isHidden()) << "wanted but no longer allowed";
    EXPECT_FALSE(gate->allowed());
}

namespace {
class FeatureVisibilityScreenTest : public WorkspaceFixture {
protected:
    // The control screen's gated parts that show, in reading order (top to bottom, left to
    // right), so a hidden card leaves no hole in the grid.
    QStringList shownControlParts()
    {
        const char* const parts[] = {"ctrlCard_currentOffset", "ctrlCard_currentCalibration", "ctrlCard_timeCalibration",
                                     "ctrlCard_serialCalibration", "ctrlCard_reset", "ctrlCard_factoryReset",
                                     "ctrlFirmwareCard"};
        std::vector<std::pair<QPoint, QString>> found;
        for (const char* name : parts)
            if (QWidget* w = visible(QString::fromLatin1(name)))
                found.emplace_back(w->mapTo(window, QPoint()), QString::fromLatin1(name));
        // Compares y first and x only within equal y, so cards of one row must share the same top
        // edge to be read left to right.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return a.first.y() != b.first.y() ? a.first.y() < b.first.y() : a.first.x() < b.first.x();
        });
        QStringList names;
        for (const auto& [at, name] : found)
            names << name;
        // The shown cards fill the grid's cells in order, three to a row on the desktop.
        auto* grid = qobject_cast<QGridLayout*>(find(QStringLiteral("ctrlCommandGrid"))->layout());
        // Counts cards only; the firmware card is passed over below because it takes no grid cell.
        int cell = 0;
        for (const QString& name : names) {
            if (!name.startsWith(QStringLiteral("ctrlCard_")))
                continue;
            // The position starts at -1, which matches no cell, so a card missing from the grid
            // fails the comparison below as well.
            int row = -1, column = -1, rows = 0, columns = 0;
            const int index = grid->indexOf(find(name));
            EXPECT_GE(index, 0) << name.toStdString() << " is not in the grid";
            if (index >= 0)
                grid->getItemPosition(index, &row, &column, &rows, &columns);
            // With three columns the fifth shown card, cell 4, belongs at row 1, column 1. A
            // hidden card that kept its cell would shift a later one away from the expected place.
            EXPECT_EQ(std::pair(row, column), std::pair(cell / 3, cell % 3)) << name.toStdString();
            ++cell;
        }
        return names;
    }
};
} // namespace

TEST_F(FeatureVisibilityScreenTest, TheControlScreenShowsTheGrantedCardsInOrderAndFollowsTheGrantWithoutARebuild)
{
    struct Case {
        QStringList grant;
        QStringList shown;
    };
    // The third case lists its grants out of screen order, so the expected order can come only
    // from the layout.
    const Case cases[] = {
        {names({"control.reset"}), names({"ctrlCard_reset"})},
        {names({"control.current_offset", "control.factory_reset", "firmware.upgrade"}),
         names({"ctrlCard_currentOffset", "ctrlCard_factoryReset", "ctrlFirmwareCard"})},
        {names({"control.time_calibration", "control.serial_calibration", "control.reset", "control.current_calibration"}),
         names({"ctrlCard_currentCalibration", "ctrlCard_timeCalibration", "ctrlCard_serialCalibration", "ctrlCard_reset"})},
        {names({"firmware.upgrade"}), names({"ctrlFirmwareCard"})},
        {names({"control.current_offset", "control.current_calibration", "control.time_calibration",
                "control.serial_calibration", "control.reset", "control.factory_reset", "firmware.upgrade"}),
         names({"ctrlCard_currentOffset", "ctrlCard_currentCalibration", "ctrlCard_timeCalibration",
                "ctrlCard_serialCalibration", "ctrlCard_reset", "ctrlCard_factoryReset", "ctrlFirmwareCard"})},
    };
    // Wide enough for the desktop layout, on which the three columns assumed by shownControlParts
    // depend.
    MainView& view = open(1280);
    // In force before the page is opened; the loop then grants the same again first, which must
    // change nothing.
    permissions.grant(cases[0].grant);
    settle();
    click(QStringLiteral("navItem_control"));
    // Kept to compare by identity after each grant: a rebuilt page would be a different object.
    QWidget* page = view.currentPage();
    ASSERT_EQ(page, view.pageOf(PageKind::control));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grant.join(',').toStdString());
        permissions.grant(c.grant);
        // The cards are placed anew after a grant, so the screen has to come to rest before
        // positions and cells are read.
        settle();
        EXPECT_EQ(view.currentPage(), page) << "the page stays; only its controls follow";
        EXPECT_EQ(shownControlParts().join(','), c.shown.join(','));
    }
}
