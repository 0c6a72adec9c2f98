/*
 * Works out how tall a log row is and paints it, as a table row or a card, from the model's roles.
 * sizeHint looks a height up in _heights and supplies measure for working it out; measure and
 * paintCard both use cardShape, so a card is drawn with the layout it was measured with. Text
 * advances, line breaks, badge widths and chip labels are cached for the current font, so
 * followFont must run before they are read. What the font does not reveal is left to the caller:
 * dropSizes for another language, dropRows for other rows.
 */
#include "view/pages/log/log_record_delegate.h"

#include <algorithm>
#include <cstdlib>

#include <QAbstractItemView>
#include <QPainter>

#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/app_theme_context.h"
#include "view/pages/device_page_glyphs.h"
#include "view/pages/log/log_record_list_model.h"
#include "view/widgets/app_icons.h"

namespace {
// cardShape measures with these sizes and paintCard draws with them. The plain numbers in between,
// such as the 6 between text lines or a chip's paddings, occur in both places and have to change
// together.
constexpr int kLogCardMargin = 12;
constexpr int kLogCardSpacing = 12;
constexpr int kLogBadgeHeight = 28;
constexpr int kLogDot = 8;
constexpr int kLogChipIcon = 14;
constexpr int kLogChipGap = 8;
constexpr int kLogChipRowGap = 6;

// Four pixels above and below the taller of icon and text: a line spacing of 16 gives 24, and one
// of 12 gives 22 because the icon needs 14.
int logChipHeight(const QFontMetrics& fm) { return 8 + std::max(kLogChipIcon, fm.lineSpacing()); }

// A chip's width for the advances of its label and text: padding 8, icon, 4, label, 4,
// text, padding 10; narrowed to the room. The text gets 2 more, as a label does: its advance
// is rounded, and eliding measures to the fraction.
int logChipWidth(int labelAdvance, int textAdvance, int room)
{
    // The fixed parts add up to 42, so a label of 40 and a text of 60 make a chip of 142; in a
    // room of 120 it becomes 120 and paintCard elides the text.
    return std::min(room, 8 + kLogChipIcon + 4 + labelAdvance + 4 + textAdvance + 2 + 10);
}

void paintLogBadge(QPainter* p, const QRect& rect, AppColorToken token, int number, const QFont& bold, bool dark)
{
    // The number keeps the full colour while the background is a thin tint of it, a little
    // stronger on a dark theme.
    const QColor ink = AppColorSpec(token).resolve();
    QColor fill = ink;
    fill.setAlphaF(dark ? 0.22 : 0.13);
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(QRectF(rect), 8, 8);
    p->setFont(bold);
    p->setPen(ink);
    p->drawText(rect, Qt::AlignCenter, QString::number(number));
}

void paintLogDot(QPainter* p, QPoint topLeft, AppColorToken token)
{
    p->setPen(Qt::NoPen);
    p->setBrush(AppColorSpec(token).resolve());
    p->drawEllipse(QRectF(QRect(topLeft, QSize(kLogDot, kLogDot))));
}

void paintLogText(QPainter* p, const QRect& rect, const QString& text, const QFont& font, const QColor& color)
{
    p->setFont(font);
    p->setPen(color);
    const QFontMetrics fm(font);
    // What fits by its rounded advance is drawn whole: eliding measures to the fraction.
    const QString shown = fm.horizontalAdvance(text) <= rect.width() ? text : fm.elidedText(text, Qt::ElideRight, rect.width());
    p->drawText(rect, int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine), shown);
}

} // namespace

// The layout of one card at one width. It is worked out afresh for measuring and for painting and
// is not stored, so it holds its own copy of the event's lines.
struct LogRecordDelegate::CardShape {
    int badge = 36;
    int column = 0;  // the room right of the badge
    AppElidedLabel::Shaped event;
    int valueChip = 0;
    int locationChip = 0;
    bool chipsStacked = false;
    int eventHeight = 0;
    int height = 0;  // of the card, without the gap below it
};

LogRecordDelegate::LogRecordDelegate(QObject* parent) : QAbstractItemDelegate(parent) {}

void LogRecordDelegate::setTable(bool table)
{
    // Setting the same form again keeps the caches. On a real change the heights belong to the
    // other form and must go, while the advances stay valid because they depend only on text and
    // font.
    if (_table == table)
        return;
    _table = table;
    dropSizes();
}

void LogRecordDelegate::dropSizes()
{
    // The line breaks are keyed by their text, but the heights are keyed by row and width alone,
    // so they would not notice that a translated event name now needs another number of lines.
    _heights.clear();
    _eventLines.clear();
}

void LogRecordDelegate::dropRows()
{
    dropSizes();
    // Advances are stored by row number; once other records take those rows, the old numbers would
    // size their chips wrongly.
    _advances.clear();
}

void LogRecordDelegate::followFont(const QFont& font) const
{
    // The flag makes the first call go through even if the view's font equals a
    // default-constructed one; otherwise _bold would never get its weight.
    if (_fontSet && font == _font)
        return;
    _fontSet = true;
    _font = font;
    _bold = font;
    _bold.setWeight(QFont::DemiBold);
    // None of these caches has the font in its key, so all of them are emptied together. The chip
    // icons stay, as their size does not follow the font.
    _heights.clear();
    _eventLines.clear();
    _advances.clear();
    _badgeWidths.fill(-1);
    _labels.reset();
}

void LogRecordDelegate::measureRows(const QAbstractItemModel& model, int first, int last, const QFont& font)
{
    followFont(font);
    // The range includes last, and one with last below first measures nothing. The advances are
    // filled as a side effect; the returned reference is not needed here.
    for (int row = first; row <= last; ++row)
        advances(model.index(row, 0));
}

const LogRecordDelegate::Advances& LogRecordDelegate::advances(const QModelIndex& index) const
{
    // An invalid index has row -1 and is treated as row 0. The vector grows on demand, so a
    // returned reference holds only until a call for a later row makes it grow.
    const auto row = std::size_t(std::max(0, index.row()));
    if (row >= _advances.size())
        _advances.resize(row + 1);
    Advances& a = _advances[row];
    // Both advances are measured in one go, so a negative value advance stands for the pair being
    // unmeasured. An empty text measures 0 and is not measured again.
    if (a.value < 0) {
        const QFontMetrics fm(_font);
        a.value = fm.horizontalAdvance(index.data(LogRecordListModel::ValueRole).toString());
        a.location = fm.horizontalAdvance(index.data(LogRecordListModel::LocationRole).toString());
    }
    return a;
}

const LogRecordDelegate::ChipLabels& LogRecordDelegate::chipLabels() const
{
    const AppLocalizations& l = AppLocalizations::current();
    // The labels are rebuilt when the language flag differs from the one they were made for, or
    // after followFont has reset them; otherwise a whole layout pass shares one measurement.
    if (!_labels || _labels->chinese != l.isChinese()) {
        const QFontMetrics fm(_font);
        ChipLabels labels;
        labels.chinese = l.isChinese();
        labels.value = l.pick("Value", "值") + QStringLiteral(": ");
        labels.location = l.pick("Location", "位置") + QStringLiteral(": ");
        labels.valueAdvance = fm.horizontalAdvance(labels.value);
        labels.locationAdvance = fm.horizontalAdvance(labels.location);
        _labels = labels;
    }
    return *_labels;
}

int LogRecordDelegate::badgeWidth(int number) const
{
    // 36 wide, wider for a number of five digits (the log holds up to 65535 records); as
    // wide for every number of as many digits, so that a row's width depends on no glyph.
    std::size_t digits = 1;
    // Counts decimal digits: 12345 goes through 1234, 123, 12 and 1, which gives 5. The count
    // stops at the last slot of the array, and slot 0 stays unused because counting starts at 1.
    for (int rest = std::abs(number); rest >= 10 && digits < _badgeWidths.size() - 1; rest /= 10)
        ++digits;
    if (_badgeWidths[digits] < 0) {
        const QFontMetrics bold(_bold);
        int widest = 0;
        for (char d = '0'; d <= '9'; ++d)
            widest = std::max(widest, bold.horizontalAdvance(QLatin1Char(d)));
        // With a widest digit of 9 pixels, two digits need 30 and get the minimum of 36, three get
        // 39 and five get 57.
        _badgeWidths[digits] = std::max(36, widest * int(digits) + 12);
    }
    return _badgeWidths[digits];
}

std::vector<LogRecordDelegate::Column> LogRecordDelegate::tableColumns(int rowWidth)
{
    // Inside the list's padding the row has margins of 8 and 12; the number column is fixed
    // and the others share the rest 4 : 3 : 2 : 2, 12 apart.
    const int left = padding(true) + 8;
    const int right = padding(true) + 12;
    const int rest = std::max(0, rowWidth - left - right - kBadgeColumn - 4 * 12);
    // The last column takes what the integer divisions leave over, so the row is filled exactly. A
    // row of 800 leaves a rest of 662, split into 240, 180, 120 and 122; the columns start at 16,
    // 82, 334, 526 and 658, and the last ends at 780, the right margin of 20 short of the edge.
    const int widths[] = {rest * 4 / 11, rest * 3 / 11, rest * 2 / 11, rest - rest * 4 / 11 - rest * 3 / 11 - rest * 2 / 11};
    std::vector<Column> columns{{left, kBadgeColumn}};
    int x = left + kBadgeColumn + 12;
    for (int w : widths) {
        columns.push_back({x, w});
        x += w + 12;
    }
    return columns;
}

const AppElidedLabel::Shaped& LogRecordDelegate::eventLines(const QString& text, int width) const
{
    // The font is not part of the key, which is why followFont empties this cache. The returned
    // reference holds only until a later call inserts or clears, so cardShape copies the lines at
    // once.
    const QPair<int, QString> key(width, text);
    auto found = _eventLines.constFind(key);
    if (found != _eventLines.constEnd())
        return *found;
    // A few dozen event names at a few widths; a window dragged through many widths starts over.
    if (_eventLines.size() >= 512)
        _eventLines.clear();
    return *_eventLines.insert(key, AppElidedLabel::shape(text, _bold, width, 2));
}

LogRecordDelegate::CardShape LogRecordDelegate::cardShape(const QModelIndex& index, int width) const
{
    // Everything here but the event's line breaks is arithmetic on advances measured once
    // per row or per language: a new width lays out tens of thousands of cards at once.
    const QFontMetrics fm(_font);
    const QFontMetrics bold(_bold);
    CardShape s;
    s.badge = badgeWidth(index.data(LogRecordListModel::NumberRole).toInt());
    // A width of 360 leaves 316 inside padding and margins; a badge of 36 and the spacing leave a
    // column of 268, and the dot with its gap leaves 252 for the event. The lower bounds of 1 keep
    // a very narrow list from asking for lines of zero or negative width.
    const int inner = width - 2 * padding(false) - 2 * kLogCardMargin;
    s.column = std::max(1, inner - s.badge - kLogCardSpacing);
    s.event = eventLines(index.data(LogRecordListModel::EventRole).toString(), std::max(1, s.column - kLogDot - 8));
    const ChipLabels& labels = chipLabels();
    const Advances& text = advances(index);
    s.valueChip = logChipWidth(labels.valueAdvance, text.value, s.column);
    s.locationChip = logChipWidth(labels.locationAdvance, text.location, s.column);
    // The chips wrap rather than cut their values when the row is too narrow for both.
    s.chipsStacked = s.valueChip + kLogChipGap + s.locationChip > s.column;
    const int chips = s.chipsStacked ? 2 * logChipHeight(fm) + kLogChipRowGap : logChipHeight(fm);
    // An event without lines still reserves one, so the time does not move up beside the dot.
    s.eventHeight = std::max<int>(1, int(s.event.lines.size())) * bold.lineSpacing();
    const int content = s.eventHeight + 6 + fm.lineSpacing() + 6 + chips;
    // With line spacings of 16, two event lines and one row of chips, the content is 32 + 6 + 16 +
    // 6 + 24 = 84 and the card 108; stacked chips make it 138.
    s.height = 2 * kLogCardMargin + std::max(kLogBadgeHeight, content);
    return s;
}

int LogRecordDelegate::measure(const QStyleOptionViewItem&, const QModelIndex& index, int width) const
{
    ++_measurements;
    if (_table) {
        // A table row never wraps, so its height depends on the font alone: the usual 58 plus the
        // gap gives 60, and only a content taller than 42 raises it.
        const int content = std::max({kLogBadgeHeight, QFontMetrics(_bold).lineSpacing(), QFontMetrics(_font).lineSpacing()});
        return std::max(kTableRowHeight, 16 + content) + gap(true);
    }
    return cardShape(index, width).height + gap(false);
}

QSize LogRecordDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    followFont(option.font);
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // The viewport's width already excludes the scroll bar. The option's rectangle serves only
    // when no item view is given.
    const int width = view ? view->viewport()->width() : option.rect.width();
    const int height = _heights.height(width, index.row(), index.model() ? index.model()->rowCount() : 0,
                                       [&](int row, int w) { return measure(option, index.siblingAtRow(row), w); });
    // No width of its own: the list gives every row its full width.
    return {0, height};
}

void LogRecordDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Painting cannot rely on an earlier size hint having seen this font. The helpers below change
    // pen, brush and font freely, as restore() puts the painter back.
    followFont(option.font);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (_table)
        paintTableRow(painter, option, index);
    else
        paintCard(painter, option, index);
    painter->restore();
}

QPixmap LogRecordDelegate::chipIcon(int glyph, const QColor& color, qreal dpr) const
{
    // Colour and pixel ratio are part of the key, so another theme or screen gets its own pixmap.
    // The result is returned by value, so clearing the cache for a second icon does not harm the
    // first.
    const QString key = QStringLiteral("%1:%2:%3").arg(glyph).arg(color.rgba()).arg(dpr);
    auto found = _icons.constFind(key);
    if (found != _icons.constEnd())
        return *found;
    if (_icons.size() >= 16)
        _icons.clear();
    return *_icons.insert(key, AppIcons::tinted(DevicePageGlyphs::icon(DevicePageGlyph(glyph)), color, kLogChipIcon, dpr));
}

void LogRecordDelegate::paintTableRow(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const AppThemeData& theme = AppThemeContext::theme(option.widget);
    // The gap is part of the row's height, so it is cut off at the bottom and stays unpainted.
    const QRect box = option.rect.adjusted(padding(true), 0, -padding(true), -gap(true));
    QColor fill = theme.inputFill;
    fill.setAlphaF(0.7);
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(QRectF(box), 10, 10);
    if (option.state & QStyle::State_HasFocus) {
        p->setPen(QPen(theme.colors.accent, 2));
        p->setBrush(Qt::NoBrush);
        // The inset of 1 keeps the 2 wide pen inside the box, and the radius shrinks with it from
        // 10 to 9.
        p->drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), 9, 9);
    }

    const auto token = AppColorToken(index.data(LogRecordListModel::ColorRole).toInt());
    const int number = index.data(LogRecordListModel::NumberRole).toInt();
    const std::vector<Column> columns = tableColumns(option.rect.width());
    // Column positions count from the row's edge and already contain the list's padding, so they
    // are added to the row's left and not to the box's.
    const int left = option.rect.left();
    const int top = box.top() + 8;
    const int height = box.height() - 16;
    // Numbers with many digits can ask for more than the column; the badge is held to it so that
    // it does not run into the event's dot.
    const int badge = std::min(kBadgeColumn, badgeWidth(number));
    paintLogBadge(p, QRect(left + columns[0].x, top + (height - kLogBadgeHeight) / 2, badge, kLogBadgeHeight), token,
                  number, _bold, theme.isDark());
    paintLogDot(p, QPoint(left + columns[1].x, top + (height - kLogDot) / 2), token);
    const int textShift = kLogDot + 8;
    paintLogText(p, QRect(left + columns[1].x + textShift, top, std::max(0, columns[1].width - textShift), height),
                 index.data(LogRecordListModel::EventRole).toString(), _bold, theme.text);
    paintLogText(p, QRect(left + columns[2].x, top, columns[2].width, height),
                 index.data(LogRecordListModel::TimeRole).toString(), _font, theme.secondaryText);
    paintLogText(p, QRect(left + columns[3].x, top, columns[3].width, height),
                 index.data(LogRecordListModel::ValueRole).toString(), _font, theme.text);
    paintLogText(p, QRect(left + columns[4].x, top, columns[4].width, height),
                 index.data(LogRecordListModel::LocationRole).toString(), _font, theme.text);
}

void LogRecordDelegate::paintCard(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const AppThemeData& theme = AppThemeContext::theme(option.widget);
    const QRect box = option.rect.adjusted(padding(false), 0, -padding(false), -gap(false));
    p->setPen(QPen(theme.divider, 1));
    p->setBrush(theme.colors.panel);
    // A 1 wide pen is centred on its path, so half a pixel inwards puts the outline fully inside
    // the box.
    p->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    if (option.state & QStyle::State_HasFocus) {
        p->setPen(QPen(theme.colors.accent, 2));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), 9, 9);
    }

    // The row's width has to be the one sizeHint measured with, or the event could break into more
    // lines than the row has height for.
    const CardShape s = cardShape(index, option.rect.width());
    const auto token = AppColorToken(index.data(LogRecordListModel::ColorRole).toInt());
    const QFontMetrics fm(_font);
    const QFontMetrics bold(_bold);
    const QRect content = box.adjusted(kLogCardMargin, kLogCardMargin, -kLogCardMargin, -kLogCardMargin);
    paintLogBadge(p, QRect(content.topLeft(), QSize(s.badge, kLogBadgeHeight)), token,
                  index.data(LogRecordListModel::NumberRole).toInt(), _bold, theme.isDark());

    const int x = content.left() + s.badge + kLogCardSpacing;
    int y = content.top();
    paintLogDot(p, QPoint(x, y + (bold.lineSpacing() - kLogDot) / 2), token);
    p->setFont(_bold);
    p->setPen(theme.text);
    for (const QString& line : s.event.lines) {
        p->drawText(QRect(x + kLogDot + 8, y, s.column - kLogDot - 8, bold.lineSpacing()),
                    int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine), line);
        y += bold.lineSpacing();
    }
    // Starts again from the reserved height and not from where the loop ended, because an event
    // without lines leaves y at the top.
    y = content.top() + s.eventHeight + 6;
    paintLogText(p, QRect(x, y, s.column, fm.lineSpacing()), index.data(LogRecordListModel::TimeRole).toString(), _font,
                 theme.secondaryText);
    y += fm.lineSpacing() + 6;

    const int chipHeight = logChipHeight(fm);
    const qreal dpr = option.widget ? option.widget->devicePixelRatioF() : 1.0;
    const QPixmap valueIcon = chipIcon(int(DevicePageGlyph::valueTag), theme.secondaryText, dpr);
    const QPixmap locationIcon = chipIcon(int(DevicePageGlyph::location), theme.secondaryText, dpr);
    auto chip = [&](const QRect& rect, const QPixmap& icon, const QString& label, const QString& text) {
        p->setPen(Qt::NoPen);
        p->setBrush(theme.inputFill);
        p->drawRoundedRect(QRectF(rect), 8, 8);
        int cx = rect.left() + 8;
        p->drawPixmap(QRect(cx, rect.top() + (rect.height() - kLogChipIcon) / 2, kLogChipIcon, kLogChipIcon), icon);
        cx += kLogChipIcon + 4;
        const int labelWidth = std::min(fm.horizontalAdvance(label), rect.right() - 10 - cx);
        paintLogText(p, QRect(cx, rect.top(), labelWidth, rect.height()), label, _font, theme.secondaryText);
        cx += labelWidth + 4;
        // QRect::right() is one less than left plus width, hence the 1. In the chip of 142 with a
        // label of 40 the text starts at 70 and gets 62, its advance of 60 and the 2 spare pixels.
        paintLogText(p, QRect(cx, rect.top(), std::max(0, rect.right() + 1 - 10 - cx), rect.height()), text, _font,
                     theme.text);
    };
    const QRect valueRect(x, y, s.valueChip, chipHeight);
    const QRect locationRect = s.chipsStacked ? QRect(x, y + chipHeight + kLogChipRowGap, s.locationChip, chipHeight)
                                              : QRect(x + s.valueChip + kLogChipGap, y, s.locationChip, chipHeight);
    const ChipLabels& labels = chipLabels();
    chip(valueRect, valueIcon, labels.value, index.data(LogRecordListModel::ValueRole).toString());
    chip(locationRect, locationIcon, labels.location, index.data(LogRecordListModel::LocationRole).toString());
}
