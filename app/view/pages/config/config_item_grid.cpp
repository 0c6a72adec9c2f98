/*
 * Places the configuration items as cards at computed positions and creates each card only once
 * its place comes near the viewport. rebuild() copies the item count from the model, and that
 * stored count drives the height and the creation loop, so nothing appears before its first call.
 * Scrolling, resizing, showing and a change of layout class all lead to createVisibleCards(),
 * which only adds cards; they stay until rebuild() finds another board type or count.
 */
#include "view/pages/config/config_item_grid.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "view/pages/config/config_item_widget.h"
#include "view_model/config_view_model.h"

namespace {
// Cards this far outside the viewport are made ahead, so scrolling shows no gaps.
constexpr int kLookAhead = 240;
} // namespace

ConfigItemGrid::ConfigItemGrid(ConfigViewModel& model, QWidget* parent) : QWidget(parent), _model(model)
{
    setObjectName(QStringLiteral("configItemGrid"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ConfigItemGrid::setScrollArea(QScrollArea* area)
{
    _scroll = area;
    if (!area)
        return;
    // A taller viewport uncovers slots without moving the scroll bar, so its resizes are watched
    // as well as the bar's value.
    area->viewport()->installEventFilter(this);
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { createVisibleCards(); });
}

int ConfigItemGrid::itemCount() const { return int(_model.configuration().configList.size()); }
int ConfigItemGrid::columns() const
{
    return _layout == ResponsiveLayout::mobile ? 1 : _layout == ResponsiveLayout::tablet ? 2 : 3;
}
int ConfigItemGrid::cardHeight() const { return _layout == ResponsiveLayout::mobile ? 116 : 108; }
int ConfigItemGrid::gap() const { return gridSpacing(_layout); }

int ConfigItemGrid::heightForWidth(int) const
{
    // Rounds up: 7 items in 3 columns give (7 + 2) / 3 = 3 rows, with 2 gaps between them. No rows
    // must give 0, since the formula would yield minus one gap.
    const int rows = (_count + columns() - 1) / columns();
    return rows == 0 ? 0 : rows * cardHeight() + (rows - 1) * gap();
}
QSize ConfigItemGrid::sizeHint() const { return QSize(600, heightForWidth(600)); }
QSize ConfigItemGrid::minimumSizeHint() const { return QSize(0, heightForWidth(0)); }

// Items fill row by row: with 3 columns, index 4 lands in row 1, column 1.
QRect ConfigItemGrid::slot(int index) const
{
    const int cols = columns();
    const int width = (this->width() - (cols - 1) * gap()) / cols;
    const int row = index / cols;
    const int col = index % cols;
    return QRect(col * (width + gap()), row * (cardHeight() + gap()), width, cardHeight());
}

void ConfigItemGrid::setLayoutClass(ResponsiveLayout layout)
{
    if (layout == _layout)
        return;
    // columns(), cardHeight() and gap() read _layout, so it is set before the height and the slots
    // are worked out.
    _layout = layout;
    setFixedHeight(heightForWidth(width()));
    placeCards();
    createVisibleCards();
}

void ConfigItemGrid::rebuild()
{
    const int boardType = _model.configuration().memeryType;
    const int count = itemCount();
    if (boardType != _boardType || count != _count) {
        // A card is bound to an item index and built for that item's type, so none is carried over
        // to another description.
        for (auto& [index, card] : _cards)
            delete card;
        _cards.clear();
        _boardType = boardType;
        _count = count;
        setFixedHeight(heightForWidth(width()));
    } else {
        for (auto& [index, card] : _cards)
            card->syncFromItem();
    }
    createVisibleCards();
}

void ConfigItemGrid::setReadOnly(bool readOnly)
{
    _readOnly = readOnly;
    for (auto& [index, card] : _cards)
        card->setReadOnly(readOnly);
}

ConfigItemWidget* ConfigItemGrid::card(int index) const
{
    const auto it = _cards.find(index);
    return it == _cards.end() ? nullptr : it->second;
}

void ConfigItemGrid::placeCards()
{
    for (auto& [index, card] : _cards)
        card->setGeometry(slot(index));
}

void ConfigItemGrid::createVisibleCards()
{
    if (!isVisible() || _count == 0)
        return;
    QRect visible = rect();
    if (_scroll && _scroll->viewport()->isAncestorOf(this)) {
        QWidget* viewport = _scroll->viewport();
        // The viewport's rectangle in grid coordinates; mapFrom() needs the viewport to be an
        // ancestor. With its top at grid y 500 and a height of 600, the look-ahead widens the band
        // to 260 through 1340.
        visible = QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size());
    }
    visible.adjust(0, -kLookAhead, 0, kLookAhead);
    for (int i = 0; i < _count; ++i) {
        const QRect place = slot(i);
        if (!place.intersects(visible) || _cards.count(i))
            continue;
        auto* card = new ConfigItemWidget(_model, i, _readOnly, this);
        card->setGeometry(place);
        // A child added to a parent that is already visible stays hidden until it is shown.
        card->show();
        _cards[i] = card;
    }
}

void ConfigItemGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCards();
    createVisibleCards();
}

void ConfigItemGrid::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // After the layout has given the grid its place.
    QTimer::singleShot(0, this, [this] { createVisibleCards(); });
}

bool ConfigItemGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && _scroll && watched == _scroll->viewport())
        QTimer::singleShot(0, this, [this] { createVisibleCards(); });
    return QWidget::eventFilter(watched, event);
}
