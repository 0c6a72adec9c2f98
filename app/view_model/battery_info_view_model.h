#pragma once
// The model behind the battery information page: turns the latest live data and battery
// information of the device model into three sections of label and value rows in the
// active language. It reads nothing from the BMS itself.
#include <functional>
#include <optional>

#include <QList>
#include <QMetaObject>
#include <QObject>

#include "model/bms_model/battery_info.h"
#include "model/bms_model/dynamic_data.h"
#include "view_model/battery_info_section_model.h"
#include "view_model/live_data_state_source.h"

class AppLocalizations;

class BatteryInfoViewModel : public QObject {
    Q_OBJECT
public:
    // What the model needs of the device model; the process passes BmsModel's, tests their own.
    struct Sources {
        std::function<QMetaObject::Connection(QObject* receiver, std::function<void(const DynamicData&)>)> dynamicData;
        std::function<QMetaObject::Connection(QObject* receiver, std::function<void(const BatteryInfo&)>)> batteryInfo;
        std::function<std::optional<BatteryInfo>()> currentBatteryInfo;
        LiveDataStateSource liveState;
    };

    explicit BatteryInfoViewModel(Sources sources, QObject* parent = nullptr);
    ~BatteryInfoViewModel() override;

    static BatteryInfoViewModel& instance();

    // Takes the catalogue; nothing when it is the one of the last call. Otherwise takes the
    // device model's battery information if none is held, rebuilds, subscribes once and
    // notifies.
    void init(const AppLocalizations& l10n);
    void dynamicDataOnListen(const DynamicData& data);
    void batteryInfoDataOnListen(const BatteryInfo& info);
    void dispose();

    bool hasCatalogue() const { return _l10n != nullptr; }
    const AppLocalizations* catalogue() const { return _l10n; }
    const QList<BatteryInfoSectionModel>& sections() const { return _sections; }
    const std::optional<DynamicData>& latestData() const { return _latestData; }
    const std::optional<BatteryInfo>& batteryInfo() const { return _batteryInfo; }
    // Whether the rows from the device are live; the page tells when they are not.
    LiveDataState liveDataState() const { return _liveState; }
    // When the live-data rows were polled; none before the first sample.
    std::optional<QDateTime> valuesFrom() const;

    // The state-of-health text of a sample ("-" without one).
    static QString _formatSoh(const std::optional<DynamicData>& data);
    // The section's title in the catalogue's language.
    static QString sectionTitle(BatteryInfoSection section, const AppLocalizations& l10n);

Q_SIGNALS:
    void changed();

private:
    void publish();
    void _rebuildSections();

    Sources _sources;
    const AppLocalizations* _l10n = nullptr;
    std::optional<DynamicData> _latestData;
    std::optional<BatteryInfo> _batteryInfo;
    QString _lastSerial;
    QMetaObject::Connection _dynamicSubscription;
    QMetaObject::Connection _batteryInfoSubscription;
    QMetaObject::Connection _liveStateSubscription;
    LiveDataState _liveState = LiveDataState::live;
    QList<BatteryInfoSectionModel> _sections;
};
