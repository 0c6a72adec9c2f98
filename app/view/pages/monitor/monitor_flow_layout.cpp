/*
 * Places items in wrapping rows, with one routine serving both measuring and placing.
 * heightForWidth runs arrange without applying it, and setGeometry runs it again with the real
 * rectangle, so the reported height matches the placement. Empty items, such as hidden widgets,
 * take neither space nor gap.
 */
#include "view/pages/monitor/monitor_flow_layout.h"

#include <QWidget>

MonitorFlowLayout::MonitorFlowLayout(QWidget* parent, int horizontalGap, int verticalGap)
    : QLayout(parent), _hGap(horizontalGap), _vGap(verticalGap)
{
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, though not the widgets inside them, which belong to their parent
// widget. The loop ends when takeAt returns null on the empty list.
MonitorFlowLayout::~MonitorFlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void MonitorFlowLayout::addItem(QLayoutItem* item) { _items.append(item); }

QLayoutItem* MonitorFlowLayout::takeAt(int index)
{
    if (index < 0 || index >= _items.size())
        return nullptr;
    return _items.takeAt(index);
}

int MonitorFlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void MonitorFlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize MonitorFlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : _items) {
        if (item->isEmpty())
            continue;
        const QSize s = item->sizeHint();
        width += s.width() + (width > 0 ? _hGap : 0);
        height = std::max(height, s.height());
    }
    return {width, height};
}

QSize MonitorFlowLayout::minimumSize() const
{
    // The largest single item is enough, since items can wrap down to one per row.
    QSize size;
    for (QLayoutItem* item : _items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    return size;
}

int MonitorFlowLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    // Items of one row share its height and are centred in it.
    QList<std::pair<QLayoutItem*, QRect>> row;
    auto flush = [&] {
        if (apply)
            for (auto& [item, r] : row)
                item->setGeometry(QRect(r.x(), r.y() + (rowHeight - r.height()) / 2, r.width(), r.height()));
        row.clear();
    };
    for (QLayoutItem* item : _items) {
        if (item->isEmpty())
            continue;
        QSize s = item->sizeHint();
        s.setWidth(std::min(s.width(), area.width()));
        // The first item of a row never wraps, which avoids an empty row. QRect::right() is one
        // less than the true edge, hence the + 1. With a width of 100, a gap of 8 and items 40
        // wide, two end at 88 and the third, starting at 96, wraps.
        if (x > area.x() && x + s.width() > area.right() + 1) {
            flush();
            x = area.x();
            y += rowHeight + _vGap;
            rowHeight = 0;
        }
        row.append({item, QRect(QPoint(x, y), s)});
        x += s.width() + _hGap;
        rowHeight = std::max(rowHeight, s.height());
    }
    // The loop places a row only when the next one begins, so the last row is still waiting here.
    flush();
    // y began below the top margin, so subtracting rect.y() already counts that margin and only
    // the bottom one is added.
    return y + rowHeight - rect.y() + contentsMargins().bottom();
}
