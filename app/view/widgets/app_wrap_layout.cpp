#include "view/widgets/app_wrap_layout.h"

#include <QWidget>

AppWrapLayout::AppWrapLayout(QWidget* parent, int horizontalGap, int verticalGap, Qt::Alignment rowAlignment)
    : QLayout(parent), _hGap(horizontalGap), _vGap(verticalGap), _rowAlignment(rowAlignment)
{
    setContentsMargins(0, 0, 0, 0);
}

AppWrapLayout::~AppWrapLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void AppWrapLayout::addItem(QLayoutItem* item) { _items.append(item); }

QLayoutItem* AppWrapLayout::takeAt(int index)
{
    if (index < 0 || index >= _items.size())
        return nullptr;
    return _items.takeAt(index);
}

int AppWrapLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void AppWrapLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize AppWrapLayout::sizeHint() const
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
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize AppWrapLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem* item : _items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// Fills rows left to right, then shifts each row to its alignment.
int AppWrapLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    struct Row {
        QList<std::pair<QLayoutItem*, QSize>> items;
        int width = 0;
        int height = 0;
    };
    QList<Row> rows(1);
    for (QLayoutItem* item : _items) {
        if (item->isEmpty())
            continue;
        QSize s = item->sizeHint();
        s.setWidth(std::min(s.width(), area.width()));
        Row* row = &rows.last();
        if (!row->items.isEmpty() && row->width + _hGap + s.width() > area.width()) {
            rows.append(Row{});
            row = &rows.last();
        }
        row->width += (row->items.isEmpty() ? 0 : _hGap) + s.width();
        row->height = std::max(row->height, s.height());
        row->items.append({item, s});
    }
    int y = area.y();
    bool first = true;
    for (const Row& row : rows) {
        if (row.items.isEmpty())
            continue;
        if (!first)
            y += _vGap;
        first = false;
        int x = area.x();
        if (_rowAlignment & Qt::AlignRight)
            x += std::max(0, area.width() - row.width);
        else if (_rowAlignment & Qt::AlignHCenter)
            x += std::max(0, area.width() - row.width) / 2;
        for (const auto& [item, s] : row.items) {
            if (apply)
                item->setGeometry(QRect(QPoint(x, y + (row.height - s.height()) / 2), s));
            x += s.width() + _hGap;
        }
        y += row.height;
    }
    return y - rect.y() + contentsMargins().bottom();
}
