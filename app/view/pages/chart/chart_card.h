#pragma once
// One card of the chart page: a heading with its title, icon, unit pill and the button
// that enlarges it or returns to the overview, the legend, and the chart.
#include <QList>
#include <QWidget>

#include "view/app_theme_context.h"
#include "view/pages/chart/time_series_chart.h"

class AppElidedLabel;
class AppPill;
class AppSectionHeader;
class QHBoxLayout;
class QToolButton;

class ChartCard : public QWidget {
    Q_OBJECT
public:
    struct SeriesLegend {
        ChartSeriesKey key;
        AppColorSpec color;
        QString english;
        QString chinese;
    };
    struct Options {
        QString objectName;
        QIcon icon;
        AppColorSpec headingColor;
        const char* titleEnglish;
        const char* titleChinese;
        QString unit;
        QList<SeriesLegend> series;
        int decimals = 0;
    };

    explicit ChartCard(Options options, QWidget* parent = nullptr);

    TimeSeriesChart* chart() const { return _chart; }
    QToolButton* focusButton() const { return _focus; }
    AppSectionHeader* header() const { return _header; }
    QStringList legendTexts() const;

    // Texts in the active language; the focus button in its overview or focused form.
    void applyTexts(bool focused);
    void setChartHeight(int height);

Q_SIGNALS:
    void focusToggled();

private:
    Options _options;
    AppSectionHeader* _header;
    AppPill* _unit;
    QToolButton* _focus;
    QList<AppElidedLabel*> _legendLabels;
    TimeSeriesChart* _chart;
};
