// The kept heights follow the model's rows: a move in either direction, numbered as Qt's
// rowsMoved numbers it (the destination is the row it goes before, counted before the move).
#include <gtest/gtest.h>

#include <QStringListModel>

#include "view/widgets/row_heights.h"

namespace {
// Rows 0..3 at 10, 20, 30 and 40 pixels at the width, and the moves the model made.
std::vector<int> heightsAfter(const std::vector<std::pair<int, int>>& moves)
{
    const std::vector<int> initial{10, 20, 30, 40};
    QStringListModel model(QStringList{"10", "20", "30", "40"});
    RowHeights heights;
    const int width = 300;
    const auto measureFromModel = [&model](int row, int) { return model.index(row).data().toInt(); };
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(heights.height(width, row, 4, measureFromModel), initial[std::size_t(row)]);
    QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                     [&heights](const QModelIndex&, int from, int, const QModelIndex&, int to) { heights.moved(from, to); });
    for (const auto& [from, to] : moves)
        EXPECT_TRUE(model.moveRows(QModelIndex(), from, 1, QModelIndex(), to));
    std::vector<int> kept;
    for (int row = 0; row < 4; ++row) {
        // A height measured again would be the model's: the kept one must already be it.
        kept.push_back(heights.height(width, row, 4, [](int, int) { return -7; }));
        EXPECT_EQ(kept.back(), model.index(row).data().toInt()) << "row " << row;
    }
    return kept;
}
} // namespace

TEST(RowHeights, FollowAMoveInEitherDirection)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> moves;
        std::vector<int> heights;
    };
    const Case cases[] = {
        {"first row down before the last", {{0, 3}}, {20, 30, 10, 40}},
        {"first row to the end", {{0, 4}}, {20, 30, 40, 10}},
        {"last row to the top", {{3, 0}}, {40, 10, 20, 30}},
        {"a middle row up by one", {{2, 1}}, {10, 30, 20, 40}},
        {"a middle row down by one", {{1, 3}}, {10, 30, 20, 40}},
        {"down and back up", {{0, 3}, {2, 0}}, {10, 20, 30, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(heightsAfter(c.moves), c.heights);
    }
}

// A move past what was measured forgets the heights from there, to be measured again.
TEST(RowHeights, AMoveBeyondTheKeptRowsForgetsThem)
{
    RowHeights heights;
    const auto fixed = [](int row, int) { return 10 * (row + 1); };
    EXPECT_EQ(heights.height(100, 1, 2, fixed), 20);
    heights.moved(0, 5);
    EXPECT_EQ(heights.height(100, 0, 2, [](int, int) { return 7; }), 7);
    EXPECT_EQ(heights.height(100, 1, 2, [](int, int) { return 8; }), 8);
}
