/*
 * Draws the rows of an access list as rounded cards and works out how tall each must be. Size
 * requests and painting both bring the fonts up to date first, then break the lines to the same
 * room, so a drawn card fits its height only while measure and paint add up lines and spacing
 * alike. Fonts, text widths and heights are mutable state shared by the const methods, and a new
 * font throws the widths and heights away. The heights go by row number, so the notices of
 * inserted, moved and removed rows have to arrive in step with the model.
 */
#include "view/pages/access/access_row_delegate.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QPainter>

#include "view/app_theme.h"
#include "view/app_theme_context.h"
#include "view/pages/access/access_row_list.h"
#include "view/widgets/access_icons.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/workspace_icons.h"

namespace {
// The side padding counts towards the 1440, so a card itself stops at 1408.
constexpr int kMaxCardWidth = 1440 - 2 * AccessRowDelegate::kSide;
constexpr int kPadLeft = 16;
constexpr int kPadTop = 12;
constexpr int kPadRight = 12;
constexpr int kPadBottom = 12;
constexpr int kRadius = 12;
constexpr int kLineSpacing = 2;
constexpr int kButtonSpacing = 6;
constexpr int kTextToButtons = 6;
constexpr int kIcon = 20;

// The accent tone gets one line more because users() puts a user's status there, which can be a
// whole sentence.
int maxLines(AccessRowLine::Tone tone) { return tone == AccessRowLine::Tone::accent ? 3 : 2; }

// The room of the lines in a card of that width beside that many buttons.
int textWidth(int cardWidth, int buttons)
{
    // A card of 400 has 372 between its paddings; two buttons take 56, the gap between them 6 and
    // the gap to the text 6, which leaves 304. The result is at least 1, however narrow the card.
    const int room = cardWidth - kPadLeft - kPadRight;
    return std::max(1, buttons > 0 ? room - buttons * AccessRowDelegate::kButton - (buttons - 1) * kButtonSpacing - kTextToButtons
                                   : room);
}

const AccessRowListModel* rowsOf(const QModelIndex& index)
{
    // Null for any other model, a proxy included, so callers check it before they read rows.
    return qobject_cast<const AccessRowListModel*>(index.model());
}

QIcon glyphIcon(AccessRowButton::Glyph glyph)
{
    switch (glyph) {
    case AccessRowButton::Glyph::edit: return AccessIcons::icon(AccessGlyph::edit);
    case AccessRowButton::Glyph::lock: return WorkspaceIcons::icon(WorkspaceGlyph::lock);
    case AccessRowButton::Glyph::remove: return AccessIcons::icon(AccessGlyph::remove);
    }
    return {};
}
} // namespace

AccessRowDelegate::AccessRowDelegate(QObject* parent) : QAbstractItemDelegate(parent) {}

QRect AccessRowDelegate::cardRect(const QRect& rowRect)
{
    // A row 500 wide gives a card of 468 and one 2000 wide a card of 1408, kept at the left. A row
    // narrower than its padding gives 0, not a negative width.
    const int width = std::max(0, std::min(rowRect.width() - 2 * kSide, kMaxCardWidth));
    return {rowRect.left() + kSide, rowRect.top(), width, std::max(0, rowRect.height() - kGap - AppSurface::kShadowExtent)};
}

QRect AccessRowDelegate::buttonRect(const QRect& rowRect, int buttons, int button)
{
    const QRect card = cardRect(rowRect);
    const QRect content = card.adjusted(kPadLeft, kPadTop, -kPadRight, -kPadBottom);
    // QRect::right() is the last pixel inside, hence the + 1. Buttons are counted back from the
    // right edge: of two, button 1 ends at the edge and button 0 ends 28 + 6 = 34 before it.
    const int right = content.right() + 1 - (buttons - 1 - button) * (kButton + kButtonSpacing);
    return {right - kButton, content.top() + (content.height() - kButton) / 2, kButton, kButton};
}

void AccessRowDelegate::followFont(const QFont& font) const
{
    // Leaves at once for an unchanged font, so every size request and paint can call it. _fontSet
    // lets the first call through even if the font equals a default one.
    if (_fontSet && font == _font)
        return;
    _fontSet = true;
    _font = font;
    _bold = font;
    _bold.setBold(true);
    _small = font;
    _small.setPointSizeF(font.pointSizeF() * 0.9);
    _heights.clear();
    // One turn for each tone; _charBound and _advances have the same four places, so a new tone
    // needs all three raised.
    for (int tone = 0; tone < 4; ++tone) {
        const QFontMetrics fm(fontOf(AccessRowLine::Tone(tone)));
        // Wide enough for any character of the font and for one of a fallback font (CJK).
        _charBound[tone] = std::max(fm.maxWidth(), 2 * fm.height());
        _advances[tone].clear();
    }
}

AppElidedLabel::Shaped AccessRowDelegate::lineShape(const AccessRowLine& line, int room) const
{
    const int tone = int(line.tone);
    // Multiplied in 64 bits, as a very long text could overflow an int. Ten characters with a
    // bound of 30 pass at 300 in a room of 304; a bound set too high only costs the exact
    // measurement below.
    if (qint64(line.text.size()) * _charBound[tone] <= room)
        return {{line.text}, false};
    QHash<QString, int>& advances = _advances[tone];
    auto found = advances.constFind(line.text);
    if (found == advances.constEnd()) {
        // Widths stay for texts no longer shown, so the store is emptied whole at 100000 entries
        // to limit its memory.
        if (advances.size() >= 100000)
            advances.clear();
        found = advances.insert(line.text, QFontMetrics(fontOf(line.tone)).horizontalAdvance(line.text));
    }
    if (*found <= room)
        return {{line.text}, false};
    return AppElidedLabel::shape(line.text, fontOf(line.tone), room, maxLines(line.tone));
}

const QFont& AccessRowDelegate::fontOf(AccessRowLine::Tone tone) const
{
    switch (tone) {
    case AccessRowLine::Tone::title: return _bold;
    case AccessRowLine::Tone::note: return _small;
    default: return _font;
    }
}

int AccessRowDelegate::measure(const AccessRow& row, int width) const
{
    ++_measurements;
    // Must lead to the same room as in paint, which takes the width from cardRect. A negative
    // width here and a width of 0 there both end as a room of 1.
    const int cardWidth = std::min(width - 2 * kSide, kMaxCardWidth);
    const int room = textWidth(cardWidth, int(row.buttons.size()));
    int text = 0;
    for (const AccessRowLine& line : row.lines) {
        const QFont& font = fontOf(line.tone);
        const AppElidedLabel::Shaped shaped = lineShape(line, room);
        // An empty line still takes the height of one. The spacing goes between the row's lines,
        // not inside a wrapped one: at 16 a line, a first line wrapped in two and a second line
        // give 32 + 2 + 16 = 50.
        text += (text > 0 ? kLineSpacing : 0) + std::max<int>(1, int(shaped.lines.size())) * QFontMetrics(font).lineSpacing();
    }
    // Text lower than a button is given the button's height, so a single line of 17 counts as 28.
    const int content = std::max(text, row.buttons.empty() ? 0 : kButton);
    return kPadTop + content + kPadBottom + AppSurface::kShadowExtent + kGap;
}

QSize AccessRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const AccessRowListModel* model = rowsOf(index);
    if (!model)
        return {};
    followFont(option.font);
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // Has to be the width that rowsChanged uses too, since the heights are kept for a width.
    const int width = view ? view->viewport()->width() : option.rect.width();
    const int height = _heights.height(width, index.row(), model->rowCount(),
                                       [this, model](int row, int w) { return measure(model->row(row), w); });
    // No width of its own: the list gives every row its full width.
    return {0, height};
}

void AccessRowDelegate::rowsInserted(int first, int last) { _heights.inserted(first, last); }

void AccessRowDelegate::rowMoved(int from, int to) { _heights.moved(from, to); }

void AccessRowDelegate::rowsRemoved(int first, int last) { _heights.removed(first, last); }

bool AccessRowDelegate::rowsChanged(const QStyleOptionViewItem& option, const QModelIndex& first, const QModelIndex& last)
{
    const AccessRowListModel* model = rowsOf(first);
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // Without the view's width nothing can be compared, so the answer makes the caller lay out
    // again.
    if (!model || !view)
        return true;
    followFont(option.font);
    return _heights.changed(view->viewport()->width(), first.row(), last.row(),
                            [this, model](int row, int w) { return measure(model->row(row), w); });
}

// Forgets the heights alone; fonts and text widths stay until followFont meets another font.
void AccessRowDelegate::dropSizes() { _heights.clear(); }

void AccessRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const AccessRowListModel* model = rowsOf(index);
    if (!model)
        return;
    followFont(option.font);
    const AccessRow& row = model->row(index.row());
    const AppThemeData& theme = AppThemeContext::theme(option.widget);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);

    // The card as AppSurface draws it.
    const QRectF card = QRectF(cardRect(option.rect)).adjusted(0.5, 0.5, -0.5, -0.5);
    if (theme.colors.shadow.alpha() > 0) {
        // Goes from the farthest layer to the nearest, each fainter the further down it lies: an
        // extent of 4 would give 1/4, 2/4, 3/4 and then the full alpha. The panel is drawn
        // afterwards and lies on top.
        for (int i = AppSurface::kShadowExtent; i >= 1; --i) {
            QColor c = theme.colors.shadow;
            c.setAlphaF(c.alphaF() * (1.0 - (i - 1) / qreal(AppSurface::kShadowExtent)));
            p->setPen(Qt::NoPen);
            p->setBrush(c);
            p->drawRoundedRect(card.translated(0, i), kRadius, kRadius);
        }
    }
    QColor border = theme.divider;
    border.setAlphaF(0.62);
    p->setPen(QPen(border, 1));
    p->setBrush(theme.colors.panel);
    p->drawRoundedRect(card, kRadius, kRadius);
    if (option.state & QStyle::State_HasFocus) {
        // Half a unit further in than the border, so the outer edge of the 2 wide ring meets the
        // card's edge and does not spill over it.
        p->setPen(QPen(theme.colors.accent, 2));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 1, kRadius - 1);
    }

    const QRect box = cardRect(option.rect);
    const int room = textWidth(box.width(), int(row.buttons.size()));
    int y = box.top() + kPadTop;
    const int x = box.left() + kPadLeft;
    bool firstLine = true;
    for (const AccessRowLine& line : row.lines) {
        const QFont& font = fontOf(line.tone);
        const QFontMetrics fm(font);
        QColor color = theme.text;
        // Muted and note lines share a colour and differ only in font.
        if (line.tone == AccessRowLine::Tone::accent)
            color = theme.colors.accent;
        else if (line.tone != AccessRowLine::Tone::title)
            color = theme.colors.muted;
        p->setFont(font);
        p->setPen(color);
        if (!firstLine)
            y += kLineSpacing;
        firstLine = false;
        const AppElidedLabel::Shaped shaped = lineShape(line, room);
        for (const QString& text : shaped.lines) {
            // Cut to the room whatever was told of it: a line never runs past the card.
            const QString shown = fm.horizontalAdvance(text) <= room ? text : fm.elidedText(text, Qt::ElideRight, room);
            p->drawText(QRect(x, y, room, fm.lineSpacing()), int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine), shown);
            y += fm.lineSpacing();
        }
        // Keeps the place of an empty line, for which measure has counted one line.
        if (shaped.lines.isEmpty())
            y += fm.lineSpacing();
    }

    // Null when painting for another kind of widget; no button is then shown as hovered.
    const auto* list = qobject_cast<const AccessRowList*>(option.widget);
    const int buttons = int(row.buttons.size());
    for (int i = 0; i < buttons; ++i) {
        const AccessRowButton& button = row.buttons[std::size_t(i)];
        const QRect square = buttonRect(option.rect, buttons, i);
        if (button.enabled && list && list->hoveredRow() == index.row() && list->hoveredButton() == i) {
            p->setPen(Qt::NoPen);
            p->setBrush(theme.inputFill);
            p->drawRoundedRect(QRectF(square), 6, 6);
        }
        // The centre of a 28 square is rounded down to offset 13; 9 less starts the 20 wide icon
        // at 4 and leaves 4 on its other side.
        const QRect icon(square.center() - QPoint(kIcon / 2 - 1, kIcon / 2 - 1), QSize(kIcon, kIcon));
        glyphIcon(button.glyph).paint(p, icon, Qt::AlignCenter, button.enabled ? QIcon::Normal : QIcon::Disabled);
    }
    p->restore();
}
