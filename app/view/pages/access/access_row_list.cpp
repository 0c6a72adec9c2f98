/*
 * Shows the access rows as a scrolling list and turns mouse and keyboard input into
 * actionRequested signals. The constructor ties the model to the delegate, so that changes of the
 * rows also reach its kept heights. Mouse positions are matched against the delegate's own button
 * geometry, so the painted and the clickable squares coincide, and the hovered pair stored here is
 * read back by the delegate as it paints. Clicks and keys both end in request, which alone decides
 * whether the row offers the action and has it enabled.
 */
#include "view/pages/access/access_row_list.h"

#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>

#include "view/pages/access/access_row_delegate.h"

AccessRowList::AccessRowList(QWidget* parent) : QListView(parent)
{
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    // Nothing is ever selected; the keys act on the current row, which moves without a selection.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without tracking, moves arrive only while a mouse button is held, and hovering would not
    // show.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // The list is the parent of both and deletes them with itself.
    _rows = new AccessRowListModel(this);
    _delegate = new AccessRowDelegate(this);
    setItemDelegate(_delegate);
    setModel(_rows);
    connect(_rows, &QAbstractItemModel::modelReset, _delegate, &AccessRowDelegate::dropSizes);
    connect(_rows, &QAbstractItemModel::rowsInserted, _delegate,
            [this](const QModelIndex&, int first, int last) { _delegate->rowsInserted(first, last); });
    connect(_rows, &QAbstractItemModel::rowsRemoved, _delegate,
            [this](const QModelIndex&, int first, int last) { _delegate->rowsRemoved(first, last); });
    // The model moves one row at a time and only upwards, so Qt's destination is also the row's
    // new number: a move from 5 to 2 arrives as 5 and 2. A downward move would give a destination
    // one past the final number.
    connect(_rows, &QAbstractItemModel::rowsMoved, _delegate,
            [this](const QModelIndex&, int from, int, const QModelIndex&, int to) { _delegate->rowMoved(from, to); });
    // A changed row is measured again at once; the list is laid out again only when that
    // changed a height (a line more or less), which is a pass of lookups.
    connect(_rows, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& first, const QModelIndex& last) {
        QStyleOptionViewItem option;
        // Supplies the font and the list as the option's widget; the delegate reads the width from
        // that widget's viewport.
        initViewItemOption(&option);
        if (_delegate->rowsChanged(option, first, last))
            scheduleDelayedItemsLayout();
    });
    // Done while the old numbers still hold; after the removal the hovered number could mean
    // another row or none.
    connect(_rows, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { hover(-1, -1); });
}

QRect AccessRowList::buttonRect(int row, int button) const
{
    // Only the row is checked; the caller must pass a button the row has.
    if (row < 0 || row >= _rows->rowCount())
        return {};
    const QRect rect = visualRect(_rows->index(row));
    if (!rect.isValid())
        return {};
    return AccessRowDelegate::buttonRect(rect, int(_rows->row(row).buttons.size()), button);
}

bool AccessRowList::findButton(const QString& elementKey, int* row, int* button) const
{
    // The first match wins, and row and button stay untouched when there is none.
    for (int r = 0; r < _rows->rowCount(); ++r) {
        const std::vector<AccessRowButton>& buttons = _rows->row(r).buttons;
        for (std::size_t b = 0; b < buttons.size(); ++b)
            if (buttons[b].elementKey == elementKey) {
                *row = r;
                *button = int(b);
                return true;
            }
    }
    return false;
}

bool AccessRowList::buttonAt(const QPoint& point, int* row, int* button) const
{
    // The point is in viewport coordinates, as visualRect is. On false the results are left alone,
    // which is why the callers set them to -1 first.
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return false;
    const QRect rect = visualRect(index);
    const int count = int(_rows->row(index.row()).buttons.size());
    for (int b = 0; b < count; ++b)
        if (AccessRowDelegate::buttonRect(rect, count, b).contains(point)) {
            *row = index.row();
            *button = b;
            return true;
        }
    return false;
}

void AccessRowList::hover(int row, int button)
{
    // The mouse moves far more often than the hovered button changes, so most moves end here
    // without a repaint.
    if (row == _hoveredRow && button == _hoveredButton)
        return;
    // The old row is repainted to lose its highlight, provided the number still names a row; a
    // reset may have shortened the list.
    if (_hoveredRow >= 0 && _hoveredRow < _rows->rowCount())
        viewport()->update(visualRect(_rows->index(_hoveredRow)));
    _hoveredRow = row;
    _hoveredButton = button;
    if (row >= 0)
        viewport()->update(visualRect(_rows->index(row)));
}

void AccessRowList::request(int row, AccessRowAction action)
{
    if (row < 0 || row >= _rows->rowCount())
        return;
    const AccessRow& r = _rows->row(row);
    // A key can ask for what the row lacks: user rows have no remove button, so Delete does
    // nothing on them.
    const AccessRowButton* button = r.button(action);
    if (button && button->enabled)
        Q_EMIT actionRequested(r.key, action);
}

void AccessRowList::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex current = currentIndex();
    // Enter on the keypad carries the keypad modifier, so that one is ignored. With another
    // modifier, such as Ctrl, the key goes on to the checks below.
    if (current.isValid() && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            request(current.row(), AccessRowAction::edit);
            // Accepted even if request found nothing to do, so the key goes no further.
            event->accept();
            return;
        case Qt::Key_Delete:
            request(current.row(), AccessRowAction::remove);
            event->accept();
            return;
        default: break;
        }
    }
    if (current.isValid() && event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(_rows->row(current.row()).copyText);
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void AccessRowList::focusInEvent(QFocusEvent* event)
{
    // The base class goes first, so a row it makes current is kept and row 0 is only the fallback.
    QListView::focusInEvent(event);
    // Entered by the keyboard, a row is current at once, also after the current one went
    // (the view itself picks one only the first time).
    if (!currentIndex().isValid() && _rows->rowCount() > 0 && event->reason() != Qt::MouseFocusReason)
        setCurrentIndex(_rows->index(0));
}

void AccessRowList::mousePressEvent(QMouseEvent* event)
{
    _pressedRow = _pressedButton = -1;
    // A press beside the buttons or with another mouse button leaves -1, -1, which no release can
    // match because buttonAt gives numbers from 0 up.
    if (event->button() == Qt::LeftButton)
        buttonAt(event->position().toPoint(), &_pressedRow, &_pressedButton);
    QListView::mousePressEvent(event);
}

void AccessRowList::mouseMoveEvent(QMouseEvent* event)
{
    int row = -1;
    int button = -1;
    buttonAt(event->position().toPoint(), &row, &button);
    hover(row, button);
    QListView::mouseMoveEvent(event);
}

void AccessRowList::mouseReleaseEvent(QMouseEvent* event)
{
    int row = -1;
    int button = -1;
    // Press and release must fall on the same button, so sliding off before letting go cancels the
    // click.
    if (event->button() == Qt::LeftButton && buttonAt(event->position().toPoint(), &row, &button) && row == _pressedRow
        && button == _pressedButton)
        request(row, _rows->row(row).buttons[std::size_t(button)].action);
    _pressedRow = _pressedButton = -1;
    QListView::mouseReleaseEvent(event);
}

bool AccessRowList::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    // No moves arrive once the mouse is outside, so the highlight has to go here.
    case QEvent::Leave: hover(-1, -1); break;
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        int row = -1;
        int button = -1;
        // Disabled buttons show their tip too, which is where a row tells why an action is not
        // offered. The rectangle makes the tip vanish when the mouse leaves the button.
        if (buttonAt(help->pos(), &row, &button))
            QToolTip::showText(help->globalPos(), _rows->row(row).buttons[std::size_t(button)].toolTip, viewport(),
                               buttonRect(row, button));
        else
            QToolTip::hideText();
        return true;
    }
    default: break;
    }
    return QListView::viewportEvent(event);
}

void AccessRowList::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        // Another font changes line breaks and heights, so the rows are measured and laid out
        // anew; a palette changes colours only and needs just a repaint.
        _delegate->dropSizes();
        scheduleDelayedItemsLayout();
    }
    if (event->type() == QEvent::PaletteChange)
        viewport()->update();
    QListView::changeEvent(event);
}
