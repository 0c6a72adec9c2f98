#include "view/pages/chart/chart_card.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/pages/device_page_glyphs.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_pill.h"
#include "view/widgets/app_section_header.h"
#include "view/widgets/app_surface.h"

namespace {
// The short coloured bar in front of a legend label.
class LegendBar final : public QWidget {
public:
    explicit LegendBar(AppColorSpec color) : _color(std::move(color)) { setFixedSize(16, 10); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_color.resolve(palette().color(QPalette::WindowText)));
        p.drawRoundedRect(QRectF(0, 3.5, 16, 3), 1.5, 1.5);
    }

private:
    AppColorSpec _color;
};
} // namespace

ChartCard::ChartCard(Options options, QWidget* parent) : QWidget(parent), _options(std::move(options))
{
    setObjectName(_options.objectName);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* trailing = new QWidget;
    auto* trailingRow = new QHBoxLayout(trailing);
    trailingRow->setContentsMargins(0, 0, 0, 0);
    trailingRow->setSpacing(8);
    _unit = new AppPill(_options.unit, _options.headingColor);
    trailingRow->addWidget(_unit, 0, Qt::AlignVCenter);
    _focus = new QToolButton;
    _focus->setObjectName(_options.objectName + QStringLiteral("-focus"));
    _focus->setAutoRaise(true);
    _focus->setIconSize(QSize(20, 20));
    _focus->setCursor(Qt::PointingHandCursor);
    trailingRow->addWidget(_focus, 0, Qt::AlignVCenter);
    connect(_focus, &QToolButton::clicked, this, &ChartCard::focusToggled);
    _header = new AppSectionHeader({.title = {}, .icon = _options.icon, .accent = _options.headingColor,
                                    .trailing = trailing, .badgeSize = 34, .iconSize = 19});
    column->addWidget(_header);

    auto* legend = new QHBoxLayout;
    legend->setSpacing(14);
    QList<TimeSeriesChart::Series> series;
    for (const SeriesLegend& entry : _options.series) {
        auto* item = new QHBoxLayout;
        item->setSpacing(6);
        item->addWidget(new LegendBar(entry.color), 0, Qt::AlignVCenter);
        auto* label = new AppElidedLabel;
        label->setTone(AppElidedLabel::Tone::secondary);
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        _legendLabels << label;
        item->addWidget(label, 0, Qt::AlignVCenter);
        legend->addLayout(item);
        series.append({entry.key, entry.color});
    }
    legend->addStretch(1);
    column->addLayout(legend);

    _chart = new TimeSeriesChart(series, _options.decimals);
    _chart->setObjectName(_options.objectName + QStringLiteral("-chart"));
    column->addWidget(_chart);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AppSurface(content));
    applyTexts(false);
}

QStringList ChartCard::legendTexts() const
{
    QStringList texts;
    for (const AppElidedLabel* label : _legendLabels)
        texts << label->text();
    return texts;
}

void ChartCard::applyTexts(bool focused)
{
    const AppLocalizations& l = AppLocalizations::current();
    _header->setTitle(l.pick(_options.titleEnglish, _options.titleChinese));
    for (int i = 0; i < _legendLabels.size(); ++i) {
        const SeriesLegend& entry = _options.series[i];
        const QString text = l.isChinese() ? entry.chinese : entry.english;
        if (_legendLabels[i]->text() != text) {
            _legendLabels[i]->setText(text);
            _legendLabels[i]->updateGeometry();
        }
    }
    _focus->setIcon(DevicePageGlyphs::icon(focused ? DevicePageGlyph::shrink : DevicePageGlyph::enlarge));
    const QString tip = focused ? l.pick("Back to overview", "返回总览") : l.pick("Enlarge chart", "放大曲线");
    _focus->setToolTip(tip);
    _focus->setAccessibleName(tip);
}

void ChartCard::setChartHeight(int height)
{
    if (_chart->height() != height || _chart->minimumHeight() != height)
        _chart->setFixedHeight(height);
}
