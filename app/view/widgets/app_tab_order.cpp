/*
 * Collects the Tab-taking controls under a root by walking layouts and child widgets, then links
 * them into Qt's focus chain. The walk calls itself between widgets and layouts and appends to one
 * shared list. Hidden and disabled controls are listed too, since only the focus policy counts.
 */
#include "view/widgets/app_tab_order.h"

#include <algorithm>

#include <QBoxLayout>
#include <QGridLayout>
#include <QScrollArea>
#include <QSet>
#include <QWidget>

namespace {
struct Walk {
    QWidget* root;
    QList<QWidget*> order;
    QSet<const QWidget*> seen;

    static bool takesTab(const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy(); }

    void widget(QWidget* w)
    {
        // The seen set keeps laid-out widgets from being listed again by the pass over all
        // children below. Nested windows are left out, but the root may be one.
        if (seen.contains(w) || (w != root && w->isWindow()))
            return;
        seen.insert(w);
        if (QWidget* proxy = w->focusProxy()) {
            // The control hands its focus on: its proxy stands in its place.
            if (w->isAncestorOf(proxy))
                widget(proxy);
            return;
        }
        if (takesTab(w) && w != root) {
            order << w;
            // A scroll area holds a page of its own; any other control's parts are its own.
            if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widget())
                widget(area->widget());
            return;
        }
        if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widget())
            widget(area->widget());
        if (w->layout())
            layout(w->layout());
        for (QObject* child : w->children())
            if (auto* c = qobject_cast<QWidget*>(child))
                widget(c);
    }

    void layout(QLayout* l)
    {
        QList<int> items;
        for (int i = 0; i < l->count(); ++i)
            items << i;
        if (auto* grid = qobject_cast<QGridLayout*>(l)) {
            const auto cell = [grid](int i) {
                int row = 0, column = 0, rows = 0, columns = 0;
                grid->getItemPosition(i, &row, &column, &rows, &columns);
                return std::pair(row, column);
            };
            // Pairs compare by row, then column, so (0, 1) comes before (1, 0). Items sharing a
            // cell keep the order they were added in.
            std::stable_sort(items.begin(), items.end(), [&cell](int a, int b) { return cell(a) < cell(b); });
        } else if (auto* box = qobject_cast<QBoxLayout*>(l)) {
            if (box->direction() == QBoxLayout::RightToLeft || box->direction() == QBoxLayout::BottomToTop)
                std::reverse(items.begin(), items.end());
        }
        for (int i : items) {
            QLayoutItem* item = l->itemAt(i);
            if (QWidget* w = item->widget())
                widget(w);
            else if (QLayout* sub = item->layout())
                layout(sub);
        }
    }
};
} // namespace

QList<QWidget*> AppTabOrder::readingOrder(QWidget* root)
{
    Walk walk{root, {}, {}};
    if (root)
        walk.widget(root);
    return walk.order;
}

void AppTabOrder::followReading(QWidget* root)
{
    const QList<QWidget*> order = readingOrder(root);
    // Links neighbours from the front, so each control is put behind one already in place; fewer
    // than two controls change nothing.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}
