#pragma once
// The model behind the monitor page: turns each live-data poll into the status items,
// metric cards and cell-voltage graph in the active language, and keeps whether the
// page's status list is expanded ("monitor.statusExpanded").
#include <functional>
#include <optional>

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "model/bms_model/dynamic_data.h"
#include "view_model/app_color_token.h"
#include "view_model/bar_graph_model.h"
#include "view_model/card_data_model.h"
#include "view_model/live_data_state_source.h"
#include "view_model/monitor_status_item.h"

class AppLocalizations;

class MonitorViewModel : public QObject {
    Q_OBJECT
public:
    // Connects a handler to a live-data broadcast for the life of receiver; the process
    // passes the device model's, tests their own.
    using LiveDataSubscribe =
        std::function<QMetaObject::Connection(QObject* receiver, std::function<void(const DynamicData&)> handler)>;
    static inline const QString kStatusExpandedKey = QStringLiteral("monitor.statusExpanded");

    explicit MonitorViewModel(LiveDataSubscribe subscribe, QObject* parent = nullptr,
                              LiveDataStateSource liveState = {});
    ~MonitorViewModel() override;

    // The process-wide model, subscribed to the device model's broadcast.
    static MonitorViewModel& instance();

    // Takes the catalogue the page shows; rebuilds, subscribes once and notifies unless
    // it is the one the last call gave. The first call loads the stored expansion.
    void init(const AppLocalizations& l10n);
    // The broadcast handler: keeps the record and rebuilds once a catalogue is known.
    void dynamicDataOnListen(const DynamicData& data);
    // Shows the wanted expansion at once and stores it; true when the store took it.
    QCoro::Task<bool> setStatusExpanded(bool expanded);
    void dispose();

    bool hasCatalogue() const { return _l10n != nullptr; }
    // The catalogue of the last init; none before the first.
    const AppLocalizations* catalogue() const { return _l10n; }
    bool isSubscribed() const { return static_cast<bool>(_subscription); }
    bool isDisposed() const { return _disposed; }
    bool statusExpanded() const { return _statusExpanded; }
    const std::optional<DynamicData>& latestData() const { return _latestData; }
    // Whether the values shown are live; the page tells when they are not, and why.
    LiveDataState liveDataState() const { return _liveState; }
    bool bmsUnanswered() const { return _liveState == LiveDataState::unanswered; }
    // The last values, kept after the BMS stopped answering or went away, are not live.
    bool valuesStale() const { return _liveState != LiveDataState::live && _latestData.has_value(); }
    void setLiveDataState(LiveDataState state);
    const QList<MonitorStatusItem>& statusItems() const { return _statusItems; }
    const QList<CardDataModel>& cards() const { return _cards; }
    const QList<BarGraphModel>& barGraphs() const { return _barGraphs; }
    int activeErrorCount() const { return countActive(MonitorStatusKind::error); }
    int activeWarningCount() const { return countActive(MonitorStatusKind::warning); }
    // The card of a metric; none before the first rebuild.
    const CardDataModel* card(MonitorMetric metric) const;
    // Highest less lowest cell voltage of the first graph ("17mV"), "--mV" without cells.
    QString voltageDifference() const;
    // The status summary's colour: muted without data, then faults, warnings, all clear.
    AppColorToken statusColor() const;

Q_SIGNALS:
    void changed();

private:
    void rebuild();
    int countActive(MonitorStatusKind kind) const;
    void loadStoredExpansion();

    LiveDataSubscribe _subscribe;
    QMetaObject::Connection _subscription;
    QMetaObject::Connection _liveStateSubscription;
    LiveDataState _liveState = LiveDataState::live;
    const AppLocalizations* _l10n = nullptr;
    std::optional<DynamicData> _latestData;
    bool _statusExpanded = false;
    bool _userSetExpansion = false;
    bool _disposed = false;
    bool _loadStarted = false;
    // The stored expansion is read on a later turn; the read goes with the model.
    TimerHandle _expansionLoad;
    QList<MonitorStatusItem> _statusItems;
    QList<CardDataModel> _cards;
    QList<BarGraphModel> _barGraphs;
};
