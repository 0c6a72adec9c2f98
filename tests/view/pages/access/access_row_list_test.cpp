// The access lists by keyboard, mouse and screen reader, in both languages: Tab leads into a
// list, the arrows move between rows, Enter (either key) or Space asks to edit the current
// row and Delete to delete it, only where the row's button is enabled; a press on a painted
// button asks for its action, one on a disabled button for nothing; each row reads as one
// text. Heights are worked out once per row and width.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "appwrite/access_management_snapshot.h"
#include "appwrite/appwrite_client.h"
#include "support/qstring_printer.h"
#include "generated/app_localizations.h"
#include "view/pages/access/access_row_delegate.h"
#include "view/pages/access/access_row_list.h"
#include "view/pages/access/access_rows.h"

namespace {
// Runs the event loop until the condition holds, for at most ten seconds, and returns false if it
// never does.
bool waitForRows(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

// Each user stands for one kind of row: ann has a template, bob no policy, root may manage access
// and is therefore protected, and carl has a disabled policy but no directory entry. "service" is
// always used by ann; "spare" is used by nobody unless spareInUse gives it to bob.
AccessManagementSnapshot organisation(bool spareInUse = false)
{
    std::vector<AccessRecord> directory{
        {QStringLiteral("dir-ann"), Json{{"user_id", "ann"}, {"name", "Ann"}}, {AppwriteClient::readPermission(QStringLiteral("ann"))}},
        {QStringLiteral("dir-bob"), Json{{"user_id", "bob"}, {"name", "Bob"}}, {AppwriteClient::readPermission(QStringLiteral("bob"))}},
        {QStringLiteral("dir-root"), Json{{"user_id", "root"}, {"name", "Root"}}, {AppwriteClient::readPermission(QStringLiteral("root"))}},
    };
    std::vector<AccessRecord> policies{
        {QStringLiteral("ann"), Json{{"template_id", "service"}}},
        {QStringLiteral("root"), Json{{"feature_additions", Json::array({"access.manage"})}}},
        {QStringLiteral("carl"), Json{{"enabled", false}}},
    };
    if (spareInUse)
        policies.push_back({QStringLiteral("bob"), Json{{"template_id", "spare"}}});
    std::vector<AccessRecord> templates{
        {QStringLiteral("service"), Json{{"name", "Service"}, {"allow_features", Json::array({"logs.read"})}, {"ble_prefixes", Json::array()}}},
        {QStringLiteral("spare"), Json{{"name", "Spare"}, {"allow_features", Json::array()}, {"ble_prefixes", Json::array()}}},
    };
    return AccessManagementSnapshot::build(directory, policies, templates);
}

class AccessRowListTest : public ::testing::Test {
protected:
    AccessRowListTest()
    {
        // The layout makes both widgets children of the window, which then deletes them. The
        // search field goes in first, so that Tab leads from it into the list.
        auto* column = new QVBoxLayout(&window);
        column->addWidget(search);
        column->addWidget(list);
        window.resize(900, 700);
    }
    ~AccessRowListTest() override { AppLocalizations::followSystemLanguage(); }

    void open()
    {
        // Key focus needs a window that is shown and active, and both take a while, so the test
        // waits for the window and then for the focus before it sends keys.
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        search->setFocus();
        EXPECT_TRUE(waitForRows([&] { return search->hasFocus(); }));
    }
    // Sends the key straight to the list, whichever widget has the focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(list, key, modifiers); }
    // Empty when no row is current, as an invalid index has no data.
    QString currentKey() const { return list->currentIndex().data(AccessRowListModel::KeyRole).toString(); }
    // Reads the rows through the accessibility interface, as a screen reader does, and not from
    // the model. Without an interface the result is empty and the comparison fails.
    QStringList readTexts() const
    {
        QStringList texts;
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
        for (int i = 0; table && i < table->childCount(); ++i)
            texts << table->child(i)->text(QAccessible::Name);
        return texts;
    }

    // The window is declared first and so destroyed last, after the spy on the list. The spy comes
    // after the list because it connects to it while the members are set up.
    QWidget window;
    QLineEdit* search = new QLineEdit;
    AccessRowList* list = new AccessRowList;
    QSignalSpy asked{list, &AccessRowList::actionRequested};
};

} // namespace

// Stands outside the unnamed namespace because GoogleTest looks for PrintTo in the namespace of
// the printed type. With it a failed comparison shows the action by name.
inline void PrintTo(AccessRowAction action, std::ostream* os) { *os << (action == AccessRowAction::edit ? "edit" : "remove"); }

namespace {
using Asked = std::vector<std::pair<QString, AccessRowAction>>;
// Turns the recorded signals into pairs of row key and action, in the order they were asked, so
// that one comparison checks order, number and content.
Asked askedOf(const QSignalSpy& spy)
{
    Asked out;
    for (const QList<QVariant>& args : spy)
        out.emplace_back(args[0].toString(), args[1].value<AccessRowAction>());
    return out;
}
} // namespace

TEST_F(AccessRowListTest, UsersAreReachedReadAndEditedByKeyboardInBothLanguages)
{
    struct Case {
        const char* language;
        // User and template names come from the records and read the same in both languages; only
        // the status texts are translated.
        QStringList texts;
    };
    const std::vector<Case> cases{
        {"en",
         {"Ann · ann · Service", "Bob · bob · Unassigned",
          "Root · root · Individual permissions · Management access is configured in the console", "carl · Access disabled"}},
        {"zh", {"Ann · ann · Service", "Bob · bob · 未授权", "Root · root · 单独授权 · 管理资格由后台维护", "carl · 授权停用"}},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        AppLocalizations::setActiveLanguage(QString::fromLatin1(c.language));
        // The rows are built again after the language is switched, so their texts are in the new
        // language.
        list->rows().setRows(access_rows::users(organisation(), {}, false));
        EXPECT_EQ(readTexts(), c.texts);

        asked.clear();
        // With no current row and the focus back in the search field, the first row can only
        // become current by entering the list, in the second round as in the first.
        list->setCurrentIndex({});
        search->setFocus();
        QTest::keyClick(search, Qt::Key_Tab);
        EXPECT_TRUE(waitForRows([&] { return list->hasFocus(); }));
        EXPECT_EQ(currentKey(), "ann") << "the first row is current on entering";
        press(Qt::Key_Return);
        press(Qt::Key_Down);
        EXPECT_EQ(currentKey(), "bob");
        press(Qt::Key_Space);
        press(Qt::Key_Down);
        EXPECT_EQ(currentKey(), "root");
        // root's buttons are disabled, so none of the three keys may ask for anything. They add
        // nothing to the expected list, which goes from bob straight to carl.
        press(Qt::Key_Return);
        press(Qt::Key_Space);
        press(Qt::Key_Delete);
        press(Qt::Key_Down);
        // The Enter key of the number pad has a key code of its own, apart from Return, and
        // arrives with the keypad modifier.
        press(Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(askedOf(asked), (Asked{{"ann", AccessRowAction::edit}, {"bob", AccessRowAction::edit},
                                         {"carl", AccessRowAction::edit}}))
            << "nothing for the protected user, no delete for a user";
    }
}

TEST_F(AccessRowListTest, TemplatesAreDeletedOnlyWhenUnusedAndTheButtonsAnswerTheMouse)
{
    open();
    // Both rounds do the same steps; only bob's policy differs, and with it whether "spare" may be
    // deleted.
    for (const bool spareInUse : {false, true}) {
        SCOPED_TRACE(spareInUse ? "spare in use" : "spare unused");
        list->rows().setRows(access_rows::templates(organisation(spareInUse), false));
        asked.clear();
        list->setFocus();
        list->setCurrentIndex(list->rows().index(list->rows().rowOf(QStringLiteral("spare"))));
        press(Qt::Key_Delete);
        const int row = list->rows().rowOf(QStringLiteral("service"));
        list->setCurrentIndex(list->rows().index(row));
        // ann uses "service" in both rounds, so this never asks for anything.
        press(Qt::Key_Delete);
        // The mouse: edit and delete of the template in use.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->buttonRect(row, 0).center());
        // The buttons are painted and are not widgets, so the click goes to the viewport at the
        // place buttonRect() gives. Button 0 is edit, button 1 is delete.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->buttonRect(row, 1).center());
        const int spare = list->rows().rowOf(QStringLiteral("spare"));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->buttonRect(spare, 1).center());
        // With "spare" unused three actions are expected: its delete by key, the edit of
        // "service", its delete by mouse. With "spare" in use only the edit is left, so the other
        // two are put around it.
        Asked expected{{"service", AccessRowAction::edit}};
        if (!spareInUse)
            expected.insert(expected.begin(), {"spare", AccessRowAction::remove});
        if (!spareInUse)
            expected.push_back({"spare", AccessRowAction::remove});
        EXPECT_EQ(askedOf(asked), expected);
    }
    AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
    // The last argument locks the list, which disables edit as well as delete. Each template
    // counts one account: ann for "service", bob for "spare".
    list->rows().setRows(access_rows::templates(organisation(true), true));
    EXPECT_EQ(readTexts(), (QStringList{"Service · 1 个账号使用", "Spare · 1 个账号使用"}));
    asked.clear();
    press(Qt::Key_Return);
    press(Qt::Key_Delete);
    EXPECT_TRUE(asked.isEmpty()) << "a locked list offers nothing";
}

TEST_F(AccessRowListTest, HeightsAreWorkedOutOncePerRowAndWidth)
{
    std::vector<AccessRow> rows;
    // Odd rows get a third line, the note, so neighbours differ in height: row 1 must be taller
    // than row 0.
    for (int i = 0; i < 200; ++i) {
        AccessRow row;
        row.key = QString::number(i);
        row.lines = {{QStringLiteral("User %1").arg(i), AccessRowLine::Tone::title},
                     {QStringLiteral("Status"), AccessRowLine::Tone::accent}};
        if (i % 2)
            row.lines.push_back({access_rows::managementNote(), AccessRowLine::Tone::note});
        row.buttons = {{.elementKey = QStringLiteral("edit-%1").arg(i), .enabled = true}};
        rows.push_back(row);
    }
    list->rows().setRows(rows);
    open();
    // Laid out at its final width once the scroll bar takes its room.
    ASSERT_TRUE(waitForRows([&] { return list->verticalScrollBar()->isVisible(); }));
    // Finishes all pending layout at the final width before the count is read. measurements() only
    // grows, so the later checks compare with this number.
    list->doItemsLayout();
    QApplication::processEvents();
    const int measured = list->delegate().measurements();
    EXPECT_GT(list->visualRect(list->rows().index(1)).height(), list->visualRect(list->rows().index(0)).height())
        << "a row with a note is taller";
    list->doItemsLayout();
    // Scrolling to the end paints rows that were out of sight until now, and even these must not
    // be measured again.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_EQ(list->delegate().measurements(), measured) << "a layout pass and a scroll look the heights up";

    // Row 7 is odd, so this is its fourth line, while row 5 keeps three. That makes row 7 the
    // taller one once the view has laid out again, which the test waits for.
    rows[7].lines.push_back({QStringLiteral("One more line"), AccessRowLine::Tone::muted});
    list->rows().setRows(rows);
    EXPECT_EQ(list->delegate().measurements(), measured + 1) << "only the changed row is measured again";
    EXPECT_TRUE(waitForRows([&] { return list->visualRect(list->rows().index(7)).height() > list->visualRect(list->rows().index(5)).height(); }));

    const int wide = list->viewport()->width();
    window.resize(500, 700);
    // The new size reaches the viewport through events, so the test waits for the width to differ
    // before it lays out and counts.
    ASSERT_TRUE(waitForRows([&] { return list->viewport()->width() != wide; }));
    list->doItemsLayout();
    QApplication::processEvents();
    const int narrow = list->delegate().measurements();
    // One for the changed row and 200 for the new width. It is a lower bound, because a width
    // passed through on the way may be measured as well.
    EXPECT_GE(narrow, measured + 1 + 200) << "a new width measures every row";
    list->doItemsLayout();
    QApplication::processEvents();
    EXPECT_EQ(list->delegate().measurements(), narrow) << "once";
}
