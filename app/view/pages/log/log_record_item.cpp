/*
 * Shows one log record as a widget made of child labels. The constructor builds one of two
 * layouts, table row or card, fills in the record's own texts once and ends with applyTexts for
 * those that depend on the language. The record is kept as a copy, so applyTexts can name the
 * event again after a language change. The chip labels exist only in the card form, and their null
 * pointers tell applyTexts which form it has; the background behind the labels is painted here.
 */
#include "view/pages/log/log_record_item.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/app_theme_context.h"
#include "view/pages/device_page_glyphs.h"
#include "view/pages/log/log_event_style.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_wrap_layout.h"
#include "view/widgets/app_icons.h"

namespace {
// The record's number in a rounded badge of the event's colour.
class NumberBadge final : public QWidget {
public:
    NumberBadge(int number, AppColorToken color) : _text(QString::number(number)), _color(color) { setFixedSize(36, 28); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = AppColorSpec(_color).resolve();
        // The ink is copied before the alpha is lowered, so the number stays in the full colour
        // over a faint tint of it.
        const QColor ink = fill;
        fill.setAlphaF(AppThemeContext::theme(this).isDark() ? 0.22 : 0.13);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        QFont f = font();
        f.setBold(true);
        p.setFont(f);
        p.setPen(ink);
        p.drawText(rect(), Qt::AlignCenter, _text);
    }

private:
    QString _text;
    AppColorToken _color;
};

// A small filled circle in the event's colour.
class Dot final : public QWidget {
public:
    explicit Dot(AppColorToken color) : _color(color) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The token is kept and resolved at each paint, so no resolved colour is held that could
        // outlive a change of theme.
        p.setBrush(AppColorSpec(_color).resolve());
        p.drawEllipse(QRectF(rect()));
    }

private:
    AppColorToken _color;
};

// A chip: icon, label, ": " and the text.
class InfoChip final : public QWidget {
public:
    // The two references are outputs: the chip creates both labels and stores them in the caller's
    // pointers. The layout makes the labels children of the chip, so they are deleted with it and
    // the caller must not delete them.
    InfoChip(const QIcon& icon, AppElidedLabel*& label, AppElidedLabel*& value)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 4, 10, 4);
        row->setSpacing(4);
        auto* glyph = new QWidget;
        glyph->setFixedSize(14, 14);
        _icon = icon;
        _glyph = glyph;
        // The glyph is a plain widget without a paint method of its own; the chip draws it from
        // eventFilter.
        glyph->installEventFilter(this);
        row->addWidget(glyph, 0, Qt::AlignVCenter);
        label = new AppElidedLabel;
        label->setTone(AppElidedLabel::Tone::secondary);
        // The label keeps the width of its hint, so in a narrow chip it is the value, with its
        // stretch of 1, that gives way.
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        row->addWidget(label, 0, Qt::AlignVCenter);
        value = new AppElidedLabel;
        row->addWidget(value, 1, Qt::AlignVCenter);
        // The chip may shrink below its hint but does not grow past it, so a short value does not
        // stretch its background across the card.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == _glyph && event->type() == QEvent::Paint) {
            QPainter p(_glyph);
            p.drawPixmap(_glyph->rect(), AppIcons::tinted(_icon, AppThemeContext::theme(this).secondaryText, 14,
                                                          _glyph->devicePixelRatioF()));
            // Returning true ends the glyph's paint event here; events of other kinds go on to the
            // widget as usual.
            return true;
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppThemeContext::theme(this).inputFill);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    QIcon _icon;
    QWidget* _glyph = nullptr;
};
} // namespace

LogRecordItem::LogRecordItem(int number, const BmsLog& log, bool desktop, QWidget* parent)
    : QWidget(parent), _log(log), _desktop(desktop)
{
    setObjectName(QStringLiteral("logRecord"));
    const AppColorToken color = logEventColor(log.event);
    _event = new AppElidedLabel;
    _event->setBold(true);
    // timeText() reads _log and not the label, so it can be called here: the initializer list has
    // already filled the record.
    _time = new AppElidedLabel(timeText());
    _time->setTone(AppElidedLabel::Tone::secondary);
    if (desktop) {
        setMinimumHeight(58);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 12, 8);
        row->setSpacing(12);
        auto* badgeCell = new QWidget;
        // The badge sits in a cell of fixed width, so the event starts at the same place whatever
        // the badge measures: 8 + 54 + 12 puts its dot at 74.
        badgeCell->setFixedWidth(kBadgeColumn);
        auto* badgeRow = new QHBoxLayout(badgeCell);
        badgeRow->setContentsMargins(0, 0, 0, 0);
        badgeRow->addWidget(new NumberBadge(number, color), 0, Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(badgeCell);
        auto* eventCell = new QHBoxLayout;
        eventCell->setSpacing(8);
        eventCell->addWidget(new Dot(color), 0, Qt::AlignVCenter);
        eventCell->addWidget(_event, 1, Qt::AlignVCenter);
        // The stretches 4, 3, 2 and 2 divide what is left beside the badge cell, in the same
        // proportions as LogRecordDelegate::tableColumns.
        row->addLayout(eventCell, 4);
        row->addWidget(_time, 3, Qt::AlignVCenter);
        _value = new AppElidedLabel(log.value);
        row->addWidget(_value, 2, Qt::AlignVCenter);
        _location = new AppElidedLabel(log.location);
        row->addWidget(_location, 2, Qt::AlignVCenter);
    } else {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        // Aligned to the top, the badge stays beside the first line of the event when the card
        // grows taller.
        row->addWidget(new NumberBadge(number, color), 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(6);
        auto* eventRow = new QHBoxLayout;
        eventRow->setSpacing(8);
        eventRow->addWidget(new Dot(color), 0, Qt::AlignVCenter);
        _event->setMaxLines(2);
        eventRow->addWidget(_event, 1);
        column->addLayout(eventRow);
        column->addWidget(_time);
        // The chips wrap rather than cut their values when the row is too narrow for both.
        auto* chipRow = new QWidget;
        auto* chips = new AppWrapLayout(chipRow, 8, 6);
        chips->addWidget(new InfoChip(DevicePageGlyphs::icon(DevicePageGlyph::valueTag), _valueLabel, _value));
        chips->addWidget(new InfoChip(DevicePageGlyphs::icon(DevicePageGlyph::location), _locationLabel, _location));
        // _value and _location are set by the chip constructors above, so their texts can be
        // filled in only after both chips exist.
        _value->setText(log.value);
        _location->setText(log.location);
        column->addWidget(chipRow);
        row->addLayout(column, 1);
    }
    // Comes last because it writes to _event and, in a card, to the chip labels, which must have
    // been created by then.
    applyTexts();
}

QString LogRecordItem::eventText() const { return _event->text(); }
QString LogRecordItem::timeText() const { return _log.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }
QString LogRecordItem::valueText() const { return _value->text(); }
QString LogRecordItem::locationText() const { return _location->text(); }

// May be called again whenever the language changes. Time, value and location come from the record
// and are left alone.
void LogRecordItem::applyTexts()
{
    const AppLocalizations& l = AppLocalizations::current();
    _event->setText(BmsLog::logEventToString(_log.event, l));
    // Both chip labels are created in the same branch of the constructor, so testing one is
    // enough; in a table row both are null.
    if (_valueLabel) {
        _valueLabel->setText(l.pick("Value", "值") + QStringLiteral(": "));
        _locationLabel->setText(l.pick("Location", "位置") + QStringLiteral(": "));
    }
}

void LogRecordItem::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = AppThemeContext::theme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(_desktop ? Qt::NoPen : QPen(theme.divider, 1));
    // The theme's colour is copied, so lowering the alpha for a table row does not touch the
    // theme. A card is opaque with a divider outline, a table row has none.
    QColor fill = _desktop ? theme.inputFill : theme.colors.panel;
    if (_desktop)
        fill.setAlphaF(0.7);
    p.setBrush(fill);
    // The half pixel inset keeps the card's 1 wide outline inside the widget, where it would
    // otherwise be cut in half at the edges.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}
