// The one wrap layout of chips, status summaries and dialog actions: rows fill left to
// right and wrap when the width runs out, each row aligned as asked; an item wider than
// the room is narrowed to it, and the height it reports is the height it uses.
#include <gtest/gtest.h>

#include <QWidget>

#include "view/widgets/app_wrap_layout.h"

namespace {
struct Case {
    const char* name;
    int width;
    Qt::Alignment alignment;
    std::vector<int> itemWidths;
    std::vector<QPoint> positions;  // top-left corner of each item
    int height;
};

class AppWrapLayoutTest : public ::testing::TestWithParam<Case> {};
} // namespace

TEST_P(AppWrapLayoutTest, PlacesItemsInWrappedAlignedRows)
{
    const Case& c = GetParam();
    QWidget host;
    auto* layout = new AppWrapLayout(&host, 8, 6, c.alignment);
    layout->setContentsMargins(4, 2, 4, 2);
    std::vector<QWidget*> items;
    for (int width : c.itemWidths) {
        auto* item = new QWidget(&host);
        item->setFixedSize(width, 20);
        layout->addWidget(item);
        items.push_back(item);
    }
    layout->setGeometry(QRect(0, 0, c.width, 500));
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i]->pos(), c.positions[i]) << c.name << ": item " << i;
    EXPECT_EQ(layout->heightForWidth(c.width), c.height) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AppWrapLayoutTest,
    ::testing::Values(
        Case{"one row, left", 300, Qt::AlignLeft, {50, 60}, {{4, 2}, {62, 2}}, 24},
        Case{"one row, right", 300, Qt::AlignRight, {50, 60}, {{178, 2}, {236, 2}}, 24},
        Case{"wraps, left", 130, Qt::AlignLeft, {50, 60, 70}, {{4, 2}, {62, 2}, {4, 28}}, 50},
        Case{"wraps, right", 130, Qt::AlignRight, {50, 60, 70}, {{8, 2}, {66, 2}, {56, 28}}, 50},
        Case{"too wide for any row", 100, Qt::AlignLeft, {150, 20}, {{4, 2}, {4, 28}}, 50}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });
