// Tab in reading order whatever the order the controls were made in: a card whose Confirm
// was made before its inputs, cards placed into a grid after the card below them, a
// compound control (a spin box) kept whole, and a scroll area's page followed into.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include "view/widgets/app_tab_order.h"

namespace {
// The Tab stops of the focus chain from first on (a part handing its focus on is none).
QStringList chainFrom(QWidget* first, int count)
{
    QStringList names;
    QWidget* w = first;
    for (int i = 0; i < count && w; ++i) {
        names << w->objectName();
        do
            w = w->nextInFocusChain();
        while (w && w != first && (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy() || w->objectName().isEmpty()));
    }
    return names;
}

QWidget* named(QWidget* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}
} // namespace

TEST(AppTabOrder, FollowsTheLayoutsNotTheOrderOfMaking)
{
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    // Made first, shown last: the card below the grid.
    QWidget* openFile = named(new QPushButton(&page), "openFile");
    auto* grid = new QGridLayout;
    column->addLayout(grid);
    column->addWidget(openFile);
    // A card: its Confirm made before its inputs, which sit to its left.
    auto* card = new QWidget;
    auto* row = new QHBoxLayout(card);
    QWidget* confirm = named(new QPushButton(card), "confirm");
    QWidget* prefix = named(new QLineEdit(card), "prefix");
    QWidget* number = named(new QSpinBox(card), "number");
    row->insertWidget(0, number);
    row->insertWidget(0, prefix);
    row->addWidget(confirm);
    // The second cell placed first, in a scroll area.
    auto* scroll = new QScrollArea;
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* inner = new QWidget;
    auto* innerColumn = new QVBoxLayout(inner);
    innerColumn->addWidget(named(new QPushButton, "insideScroll"));
    scroll->setWidget(inner);
    grid->addWidget(scroll, 0, 1);
    grid->addWidget(card, 0, 0);

    const QStringList expected{"prefix", "number", "confirm", "insideScroll", "openFile"};
    QStringList order;
    for (QWidget* w : AppTabOrder::readingOrder(&page))
        order << w->objectName();
    EXPECT_EQ(order, expected) << order.join(QLatin1Char(' ')).toStdString();
    EXPECT_NE(chainFrom(prefix, 5), expected) << "made in reading order already: the case shows nothing";
    AppTabOrder::followReading(&page);
    EXPECT_EQ(chainFrom(prefix, 5), expected);
}
