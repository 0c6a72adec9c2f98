#include "view/widgets/app_wrap_layout.h"

#include <QWidget>

AppWrapLayout::AppWrapLayout(QWidget* parent, int spacing) : QLayout(parent), _gap(spacing)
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

void AppWrapLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect.marginsRemoved(contentsMargins()), true);
}

QSize AppWrapLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : _items) {
        if (item->isEmpty())
            continue;
        width += (width > 0 ? _gap : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize AppWrapLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem* item : _items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// Fills rows left to right, then shifts each row to the right edge.
int AppWrapLayout::arrange(const QRect& rect, bool apply) const
{
    struct Row {
        QList<QLayoutItem*> items;
        int width = 0;
        int height = 0;
    };
    QList<Row> rows(1);
    for (QLayoutItem* item : _items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        Row* row = &rows.last();
        if (!row->items.isEmpty() && row->width + _gap + hint.width() > rect.width()) {
            rows.append(Row{});
            row = &rows.last();
        }
        row->width += (row->items.isEmpty() ? 0 : _gap) + hint.width();
        row->height = std::max(row->height, hint.height());
        row->items.append(item);
    }
    int y = rect.y();
    for (const Row& row : rows) {
        if (row.items.isEmpty())
            continue;
        int x = rect.x() + std::max(0, rect.width() - row.width);
        for (QLayoutItem* item : row.items) {
            const QSize hint = item->sizeHint();
            if (apply)
                item->setGeometry(QRect(QPoint(x, y + (row.height - hint.height()) / 2), hint));
            x += hint.width() + _gap;
        }
        y += row.height + _gap;
    }
    return std::max(0, y - rect.y() - _gap);
}
