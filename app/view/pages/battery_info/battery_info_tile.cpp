/*
 * Shows a label and its value in one grid layout, which setForm() rearranges between the two forms
 * with the same child widgets. The constructor ends with the grid form, so a tile has a layout
 * before its first content arrives. The bar child only reserves space: paintEvent() draws the
 * tinted background and, in the wide form, the coloured bar at that child's position.
 */
#include "view/pages/battery_info/battery_info_tile.h"

#include <QGridLayout>
#include <QPainter>

#include "view/widgets/app_elided_label.h"

BatteryInfoTile::BatteryInfoTile(const AppColorSpec& accent, QWidget* parent) : QWidget(parent), _accent(accent)
{
    setAccessibleDescription({});
    // Children from the start: the grid form leaves the bar out of the layout.
    _bar = new QWidget(this);
    _bar->setFixedSize(4, 22);
    _bar->setAutoFillBackground(false);
    _label = new AppElidedLabel({}, this);
    _label->setTone(AppElidedLabel::Tone::secondary);
    _label->setMaxLines(2);
    _value = new AppElidedLabel({}, this);
    _value->setBold(true);
    _layout = new QGridLayout(this);
    _layout->setContentsMargins(12, 10, 12, 10);
    _layout->setHorizontalSpacing(10);
    _layout->setVerticalSpacing(4);
    setForm(Form::grid, 84);
}

void BatteryInfoTile::setContent(const QString& label, const QString& value)
{
    // Refreshes repeat the same texts often, so a label is touched only when its text differs.
    if (_label->text() != label)
        _label->setText(label);
    if (_value->text() != value)
        _value->setText(value);
    setAccessibleName(label + QStringLiteral(": ") + value);
}

QString BatteryInfoTile::label() const { return _label->text(); }
QString BatteryInfoTile::value() const { return _value->text(); }

void BatteryInfoTile::setForm(Form form, int gridHeight)
{
    _form = form;
    // The widgets leave their old cells before they are placed again. On the first call they are
    // in no cell yet, and removing them then does nothing.
    _layout->removeWidget(_bar);
    _layout->removeWidget(_label);
    _layout->removeWidget(_value);
    if (form == Form::wide) {
        _bar->show();
        _layout->addWidget(_bar, 0, 0, Qt::AlignVCenter);
        _layout->addWidget(_label, 0, 1, Qt::AlignVCenter);
        _layout->addWidget(_value, 0, 2, Qt::AlignVCenter);
        // The label (the longer text, up to three lines) takes more of the row than the value.
        _layout->setColumnStretch(1, 3);
        _layout->setColumnStretch(2, 2);
        _label->setMaxLines(3);
        _value->setMaxLines(2);
        _value->setTextAlignment(Qt::AlignRight);
        // The grid form fixes the height by setting both limits. Both are lifted here, or the tile
        // would keep the grid height and could not grow with its lines.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        _bar->hide();
        _layout->addWidget(_label, 0, 1, Qt::AlignTop);
        _layout->addWidget(_value, 1, 1, Qt::AlignBottom);
        _layout->setColumnStretch(1, 1);
        // Clears the stretch of the wide form; otherwise the empty third column would still take a
        // share of the width.
        _layout->setColumnStretch(2, 0);
        _label->setMaxLines(2);
        _value->setMaxLines(1);
        _value->setTextAlignment(Qt::AlignLeft);
        setFixedHeight(gridHeight);
    }
    update();
}

void BatteryInfoTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppThemeContext::theme(this);
    QColor fill = _accent.resolve(theme.colors.accent);
    // The accent is only a tint behind the text: 10 percent opaque in a dark theme, 6 percent in a
    // light one.
    fill.setAlphaF(theme.isDark() ? 0.10 : 0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    if (_form == Form::wide) {
        p.setBrush(_accent.resolve(theme.colors.accent));
        p.drawRoundedRect(QRectF(_bar->geometry()), 2, 2);
    }
}
