// The rows of the access lists follow a new snapshot as changes: one user changed is one row
// changed, the same snapshot again changes nothing, users who came or went are rows inserted
// or removed, a renamed user is a row moved. The model is checked by Qt's model tester
// throughout, and after every change its rows are what the new snapshot gives.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "appwrite/access_management_snapshot.h"
#include "appwrite/appwrite_client.h"
#include "support/qstring_printer.h"
#include "generated/app_localizations.h"
#include "view/pages/access/access_row_list_model.h"
#include "view/pages/access/access_rows.h"

namespace {
// A directory of users: id → name (empty: no directory entry), and their policies.
struct Directory {
    // Both maps are sorted by id, so the records always go into a snapshot in the same order. An
    // id may stand in policies alone: such a user has no name but still gets a row.
    std::map<QString, QString> names;
    std::map<QString, Json> policies;

    // Turns the two maps into the three record lists that build() takes. Each call builds a new
    // snapshot, so a test edits the maps and calls again to get the next state.
    AccessManagementSnapshot snapshot() const
    {
        std::vector<AccessRecord> directory, users, templates;
        for (const auto& [id, name] : names)
            if (!name.isEmpty())
                directory.push_back({QStringLiteral("dir-") + id, Json{{"user_id", toStd(id)}, {"name", toStd(name)}},
                                     {AppwriteClient::readPermission(id)}});
        for (const auto& [id, policy] : policies)
            users.push_back({id, policy});
        // The templates are the same in every snapshot, so a test can give a user another template
        // without a template change mixing into the result. Most policies of company() use
        // "service"; "spare" and "admins" are there to switch to.
        templates.push_back({QStringLiteral("service"), Json{{"name", "Service"}, {"allow_features", Json::array({"logs.read"})}, {"ble_prefixes", Json::array()}}});
        templates.push_back({QStringLiteral("spare"), Json{{"name", "Spare"}, {"allow_features", Json::array()}, {"ble_prefixes", Json::array()}}});
        templates.push_back(
            {QStringLiteral("admins"), Json{{"name", "Admins"}, {"allow_features", Json::array({"access.manage"})}, {"ble_prefixes", Json::array()}}});
        return AccessManagementSnapshot::build(directory, users, templates);
    }
};

// Gives users u000, u001 and so on, with policies in a cycle of three: i % 3 == 0 has the template
// "service", 1 has an individual permission, 2 has no policy. So u151 (151 % 3 = 1) starts with an
// individual permission and u002 with none. The tests count on this when they erase or replace a
// policy.
Directory company(int users)
{
    Directory d;
    for (int i = 0; i < users; ++i) {
        // Padded to three digits so that text order is number order and user i is row i. Unpadded,
        // "Person 10" would sort before "Person 2" and the row numbers the tests expect would be
        // wrong. This holds up to 1000 users.
        const QString id = QStringLiteral("u%1").arg(i, 3, 10, QLatin1Char('0'));
        d.names[id] = QStringLiteral("Person %1").arg(i, 3, 10, QLatin1Char('0'));
        if (i % 3 == 0)
            d.policies[id] = Json{{"template_id", "service"}};
        else if (i % 3 == 1)
            d.policies[id] = Json{{"feature_additions", Json::array({"logs.read"})}};
    }
    return d;
}

// What the model told its views, by kind.
struct Told {
    // The spies record from here on, so a Told is made after the starting rows are shown and just
    // before the change under test.
    explicit Told(QAbstractItemModel& model)
        : reset(&model, &QAbstractItemModel::modelReset), inserted(&model, &QAbstractItemModel::rowsInserted),
          removed(&model, &QAbstractItemModel::rowsRemoved), moved(&model, &QAbstractItemModel::rowsMoved),
          changed(&model, &QAbstractItemModel::dataChanged), layout(&model, &QAbstractItemModel::layoutChanged)
    {
    }
    // [first, last] of each signal of the spy.
    static std::vector<std::pair<int, int>> ranges(const QSignalSpy& spy, int firstArg, bool indexes)
    {
        // rowsInserted and rowsRemoved carry (parent, first, last), so their rows are plain
        // numbers from argument 1. dataChanged carries two model indexes from argument 0, and the
        // row is read from each.
        std::vector<std::pair<int, int>> out;
        for (const QList<QVariant>& args : spy)
            out.emplace_back(indexes ? args[firstArg].toModelIndex().row() : args[firstArg].toInt(),
                             indexes ? args[firstArg + 1].toModelIndex().row() : args[firstArg + 1].toInt());
        return out;
    }
    std::vector<std::pair<int, int>> insertedRows() const { return ranges(inserted, 1, false); }
    std::vector<std::pair<int, int>> removedRows() const { return ranges(removed, 1, false); }
    std::vector<std::pair<int, int>> changedRows() const { return ranges(changed, 0, true); }
    // Every kind of signal is added up, so a count of 1 beside one known change proves that
    // nothing else was told.
    int count() const { return int(reset.size() + inserted.size() + removed.size() + moved.size() + changed.size() + layout.size()); }

    QSignalSpy reset, inserted, removed, moved, changed, layout;
};

class AccessRowListModelTest : public ::testing::Test {
protected:
    // The test compares a row's spoken text with English words, so the language is fixed here. It
    // is a setting of the whole process, which the destructor hands back to the system.
    AccessRowListModelTest() { AppLocalizations::setActiveLanguage(QStringLiteral("en")); }
    ~AccessRowListModelTest() override { AppLocalizations::followSystemLanguage(); }

    // Rows are built twice from the same input: one list goes to the model, the other stays in
    // expected for expectRowsAsGiven() to compare with.
    void show(const Directory& d, const QString& filter = {}, bool locked = false)
    {
        expected = access_rows::users(d.snapshot(), filter, locked);
        model.setRows(access_rows::users(d.snapshot(), filter, locked));
    }
    // The model holds exactly the rows the snapshot gives, in order.
    void expectRowsAsGiven() const
    {
        // The counts must agree before the loop, or expected would be read past its end.
        ASSERT_EQ(model.rowCount(), int(expected.size()));
        for (int i = 0; i < model.rowCount(); ++i)
            EXPECT_EQ(model.row(i), expected[std::size_t(i)]) << "row " << i;
    }

    // The model is declared before the tester that points to it, so it is destroyed after it.
    // Fatal mode stops the run at the first inconsistent signal.
    AccessRowListModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    std::vector<AccessRow> expected;
};
} // namespace

TEST_F(AccessRowListModelTest, ARefreshChangesOnlyTheRowsOfTheUsersThatChanged)
{
    Directory d = company(300);
    show(d);
    const int row = model.rowOf(QStringLiteral("u151"));
    ASSERT_GE(row, 0);

    {
        // Each step has its own block and its own Told, so the signals of one step are not counted
        // in the next.
        Told told(model);
        show(d);
        EXPECT_EQ(told.count(), 0) << "the same snapshot again changes nothing";
    }
    {
        // The name stays, so the row keeps its place and only its contents differ. The spoken text
        // then gives the disabled state and not the template's name.
        d.policies[QStringLiteral("u151")] = Json{{"template_id", "spare"}, {"enabled", false}};
        Told told(model);
        show(d);
        EXPECT_EQ(told.changedRows(), (std::vector<std::pair<int, int>>{{row, row}}));
        EXPECT_EQ(told.count(), 1) << "no reset, insert, removal or move";
        EXPECT_EQ(model.data(model.index(row), Qt::AccessibleTextRole).toString(), "Person 151 · u151 · Access disabled");
        expectRowsAsGiven();
    }
    {
        // Two far apart: a change each, not one over all rows between them.
        d.policies[QStringLiteral("u010")] = Json{{"template_id", "admins"}};
        // u289 had an individual permission (289 % 3 = 1). Without its policy it is still in the
        // directory, so its row changes and is not removed.
        d.policies.erase(QStringLiteral("u289"));
        Told told(model);
        show(d);
        EXPECT_EQ(told.changedRows(), (std::vector<std::pair<int, int>>{{10, 10}, {289, 289}}));
        EXPECT_EQ(told.count(), 2);
        expectRowsAsGiven();
    }
}

TEST_F(AccessRowListModelTest, UsersWhoComeGoOrMoveAreRowsInsertedRemovedOrMoved)
{
    // Inserted and removed list the row ranges in the order they are told; moved and changed are
    // only numbers of signals.
    struct Case {
        const char* what;
        std::function<void(Directory&)> change;
        std::vector<std::pair<int, int>> inserted;
        // Removals are told from the bottom up: {40, 44} before {2, 2}. Taking out the lower rows
        // first leaves the numbers above them as they were, so each range fits the old list.
        std::vector<std::pair<int, int>> removed;
        // u080, renamed "Person 010b", sorts right after "Person 010". That is one move, and one
        // change as well, since the text of the row is new.
        int moved;
        int changed;
    };
    // "Person 050a" sorts after "Person 050" in row 50 and before "Person 051", so the new row is
    // 51.
    const std::vector<Case> cases{
        {"one new user in the middle", [](Directory& d) { d.names[QStringLiteral("u050a")] = QStringLiteral("Person 050a"); },
         {{51, 51}}, {}, 0, 0},
        {"a run of new users at the end",
         [](Directory& d) {
             for (int i = 0; i < 5; ++i)
                 d.names[QStringLiteral("z%1").arg(i)] = QStringLiteral("Zed %1").arg(i);
         },
         {{100, 104}}, {}, 0, 0},
        {"users gone here and there",
         [](Directory& d) {
             // u002 has no policy, so erasing the name is enough to make the user disappear.
             d.names.erase(QStringLiteral("u002"));
             for (int i = 40; i < 45; ++i) {
                 d.names.erase(QStringLiteral("u%1").arg(i, 3, 10, QLatin1Char('0')));
                 // The policy has to go with the name: u040, u042 and u043 have one, and a policy
                 // alone would keep their rows.
                 d.policies.erase(QStringLiteral("u%1").arg(i, 3, 10, QLatin1Char('0')));
             }
         },
         {}, {{40, 44}, {2, 2}}, 0, 0},
        {"a renamed user sorts elsewhere",
         [](Directory& d) { d.names[QStringLiteral("u080")] = QStringLiteral("Person 010b"); }, {}, {}, 1, 1},
        {"everyone gone", [](Directory& d) { d = {}; }, {}, {{0, 99}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Directory d = company(100);
        show(d);
        c.change(d);
        // Made after show() has put the model back to the 100 starting rows, so the signals of
        // that step are left out.
        Told told(model);
        show(d);
        EXPECT_EQ(told.reset.size(), 0);
        EXPECT_EQ(told.insertedRows(), c.inserted);
        EXPECT_EQ(told.removedRows(), c.removed);
        EXPECT_EQ(told.moved.size(), c.moved);
        EXPECT_EQ(told.changed.size(), c.changed);
        expectRowsAsGiven();
    }
}

TEST_F(AccessRowListModelTest, TheSearchAndTheLockAreChangesToo)
{
    const Directory d = company(100);
    show(d);
    {
        Told told(model);
        // The leading spaces and the capitals are there on purpose: the search ignores both and
        // finds "Person 050" to "Person 059".
        show(d, QStringLiteral("  PERSON 05"));
        EXPECT_EQ(model.keys(), (QStringList{"u050", "u051", "u052", "u053", "u054", "u055", "u056", "u057", "u058", "u059"}));
        EXPECT_EQ(told.inserted.size(), 0);
        EXPECT_EQ(told.removedRows(), (std::vector<std::pair<int, int>>{{60, 99}, {0, 49}}));
    }
    {
        Told told(model);
        show(d, QStringLiteral("  PERSON 05"), true);
        // The ten rows keep their keys and differ only in their buttons. As they are neighbours,
        // they are told as one range.
        EXPECT_EQ(told.changedRows(), (std::vector<std::pair<int, int>>{{0, 9}})) << "every button is disabled at once";
        EXPECT_EQ(told.count(), 1);
        for (int i = 0; i < model.rowCount(); ++i)
            EXPECT_FALSE(model.row(i).buttons.at(0).enabled);
    }
    {
        Told told(model);
        show(d);
        // Insertions are told from the top down, in the numbers of the new list: rows 0 to 49 push
        // the ten kept rows to 50 to 59, then 60 to 99 follow. The kept rows change too, because
        // their buttons are enabled again.
        EXPECT_EQ(told.insertedRows(), (std::vector<std::pair<int, int>>{{0, 49}, {60, 99}}));
        EXPECT_EQ(told.changedRows(), (std::vector<std::pair<int, int>>{{50, 59}}));
        expectRowsAsGiven();
    }
}

TEST_F(AccessRowListModelTest, RowsThatRepeatAKeyAreTakenWhole)
{
    show(company(3));
    std::vector<AccessRow> rows = access_rows::users(company(3).snapshot(), {}, false);
    // The key u000 now stands for two rows, so a key no longer tells which row is which. The model
    // answers with one reset and keeps all 3 + 1 rows.
    rows.push_back(rows.front());
    Told told(model);
    model.setRows(rows);
    EXPECT_EQ(told.reset.size(), 1);
    EXPECT_EQ(model.rowCount(), 4);
}
