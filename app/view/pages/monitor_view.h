#pragma once
// The monitor page: capacity and operating overview, the status card with its expandable
// list, the cell-voltage and temperature cards, and the cell-voltage chart, all from
// MonitorViewModel. The widgets are made once; each notification (coalesced to one per
// turn of the event loop) updates them in place, and only what changed repaints.
#include <memory>

#include <QList>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "view/pages/device_page.h"
#include "view_model/card_data_model.h"

class AppLocalizations;
class BmsSilenceNotice;
class AppPill;
class AppProgressBar;
class AppElidedLabel;
class AppSectionHeader;
class CellVoltageChartCard;
class MonitorOverviewTile;
class MonitorStatusCard;
class MonitorValueTile;
class MonitorViewModel;
class StaleValuesMark;
class QGridLayout;
class QVBoxLayout;

class MonitorView : public DevicePage {
    Q_OBJECT
public:
    MonitorView(const QString& title, MonitorViewModel& model, QWidget* parent = nullptr);
    ~MonitorView() override;

    MonitorViewModel& model() const { return _model; }
    // The content's parts (the content is made when the model is first ready, or here).
    MonitorValueTile* valueTile(MonitorMetric metric) const;
    MonitorOverviewTile* overviewTile(MonitorMetric metric) const;
    AppElidedLabel* socLabel() const { return built()._soc; }
    AppProgressBar* capacityBar() const { return built()._capacityBar; }
    AppPill* voltageDifferencePill() const { return built()._voltageDifference; }
    AppPill* mosTemperaturePill() const { return built()._mosTemperature; }
    MonitorStatusCard* statusCard() const { return built()._status; }
    // The card of the first graph (the model gives one).
    CellVoltageChartCard* chartCard() const { return built()._charts.value(0); }
    // Shown while the BMS does not answer, or is gone with its last values still shown; those
    // values are dimmed as stale meanwhile.
    BmsSilenceNotice* silenceNotice() const { return built()._silence; }
    bool showsValuesAsStale() const;

protected:
    void buildPage() override;
    void startModel() override;
    bool modelReady() const override;
    void refresh() override;
    void applyLayoutClass(ResponsiveLayout layout) override;

private:
    const MonitorView& built() const;
    QWidget* buildMetrics(QWidget* parent);
    QWidget* buildCapacityCard(QWidget* parent);
    QWidget* buildOverviewCard(QWidget* parent);
    QWidget* buildCellVoltageCard(QWidget* parent);
    QWidget* buildTemperatureCard(QWidget* parent);
    QCoro::Task<void> toggleStatus();

    MonitorViewModel& _model;
    QString _title;
    std::unique_ptr<StaleValuesMark> _stale;
    BmsSilenceNotice* _silence = nullptr;
    QWidget* _metrics = nullptr;
    QWidget* _chartsHolder = nullptr;

    QVBoxLayout* _metricsColumn = nullptr;
    QGridLayout* _topGrid = nullptr;
    QGridLayout* _overviewGrid = nullptr;
    QGridLayout* _extremesGrid = nullptr;
    QWidget* _capacityCard = nullptr;
    QWidget* _overviewCard = nullptr;
    QWidget* _cellCard = nullptr;
    QWidget* _temperatureCard = nullptr;
    AppSectionHeader* _capacityHeader = nullptr;
    AppSectionHeader* _overviewHeader = nullptr;
    AppSectionHeader* _cellHeader = nullptr;
    AppSectionHeader* _temperatureHeader = nullptr;
    AppElidedLabel* _soc = nullptr;
    AppProgressBar* _capacityBar = nullptr;
    MonitorValueTile* _remaining = nullptr;
    MonitorValueTile* _full = nullptr;
    MonitorOverviewTile* _voltage = nullptr;
    MonitorOverviewTile* _current = nullptr;
    MonitorOverviewTile* _bmsTime = nullptr;
    MonitorValueTile* _minVoltage = nullptr;
    MonitorValueTile* _maxVoltage = nullptr;
    MonitorValueTile* _minTemperature = nullptr;
    MonitorValueTile* _maxTemperature = nullptr;
    AppElidedLabel* _voltageDifferenceLabel = nullptr;
    AppPill* _voltageDifference = nullptr;
    AppElidedLabel* _mosTemperatureLabel = nullptr;
    AppPill* _mosTemperature = nullptr;
    MonitorStatusCard* _status = nullptr;
    QVBoxLayout* _chartColumn = nullptr;
    QList<CellVoltageChartCard*> _charts;
};
