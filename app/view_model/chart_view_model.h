#pragma once
// The model behind the chart page: once a second it records the latest poll result of
// the charted device, reduces the recording to at most two points per bucket of the
// chart's width (each bucket's minimum and maximum, so no spike is lost) and keeps the
// three axis ranges. It also exports the recording as a workbook. A change of device
// (serial, cell count or temperature count) starts a new recording.
#include <functional>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "model/bms_model/dynamic_data.h"
#include "view_model/chart_point.h"
#include "view_model/chart_sample_store.h"
#include "view_model/live_data_state_source.h"

class AppLocalizations;
class QWidget;
enum class AppFeedbackTone;

class ChartViewModel : public QObject {
    Q_OBJECT
public:
    using LiveDataSubscribe =
        std::function<QMetaObject::Connection(QObject* receiver, std::function<void(const DynamicData&)> handler)>;
    // Asks the user where to save: the chosen path, or none when cancelled.
    using SaveFileChooser =
        std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QString title, QString suggestedName)>;

    struct Dependencies {
        LiveDataSubscribe subscribe;
        SaveFileChooser chooseFile;  // the platform's save dialog when empty
        std::size_t capacity = ChartSampleStore::kDefaultCapacity;
        LiveDataStateSource liveState;
    };

    static constexpr int kSampleIntervalMs = 1000;
    static constexpr int kMaxBuckets = 1400;

    explicit ChartViewModel(Dependencies dependencies, QObject* parent = nullptr);
    ~ChartViewModel() override;

    // The process-wide model, subscribed to the device model's broadcast.
    static ChartViewModel& instance();

    // Keeps the page (for messages) and its catalogue; subscribes the first time.
    void init(QWidget* context, const AppLocalizations& l10n);
    // The broadcast handler.
    void dynamicDataOnListen(const DynamicData& data);
    // Empties the recording and the points; the next tick redraws.
    void chartDataInit();
    void onClearDataPressed() { chartDataInit(); }
    // Recomputes the points and the axis ranges from the recording.
    void sampleData();
    // The sampler's tick: records the latest result, recomputes, notifies.
    void _timerCallback();
    // The "Save" button: builds the workbook, asks where to put it and writes it.
    QCoro::Task<void> onSaveDataPressed();
    // The workbook of the recording in the catalogue's language; none without samples.
    // Throws std::runtime_error when the workbook writer fails.
    std::optional<QByteArray> genExcelData() const;
    void dispose();

    // Set by the page from its width: the chart width less 86, held to 1..1400.
    void setMaxPoints(int maxPoints);
    int maxPoints() const { return _maxPoints; }
    // The width-to-buckets rule of the page.
    static int maxPointsForWidth(double chartWidth);

    const std::vector<ChartPoint>& showData() const { return _showData; }
    const ChartSampleStore& saveData() const { return _saveData; }
    // The recording itself, for benchmarks that fill a day of samples at once.
    ChartSampleStore& recording() { return _saveData; }
    const DynamicData& latestData() const { return _latest; }
    std::optional<QDateTime> chartTimeMin() const;
    std::optional<QDateTime> chartTimeMax() const;
    double currentAxisMin() const { return _currentAxis[0]; }
    double currentAxisMax() const { return _currentAxis[1]; }
    double voltageAxisMin() const { return _voltageAxis[0]; }
    double voltageAxisMax() const { return _voltageAxis[1]; }
    double temperatureAxisMin() const { return _temperatureAxis[0]; }
    double temperatureAxisMax() const { return _temperatureAxis[1]; }
    bool chartReady() const { return _chartReady; }
    // Whether the recording still grows with live values; the page tells when it does not.
    LiveDataState liveDataState() const { return _liveState; }
    // When the latest result was polled; none before the first.
    std::optional<QDateTime> valuesFrom() const;
    bool samplerRunning() const { return _samplerRunning; }
    const QString& chartedSerial() const { return _serial; }
    bool isSubscribed() const { return static_cast<bool>(_subscription); }

    // The file name offered in the save dialog: the serial reduced to safe characters,
    // then ".xlsx".
    static QString suggestedFileName(const QString& serial);

Q_SIGNALS:
    void changed();

private:
    void armSampler();
    void widen(ChartSeriesKey key, double value);
    void notify(const QString& message, AppFeedbackTone tone) const;
    const AppLocalizations& l10n() const;

    LiveDataSubscribe _subscribe;
    SaveFileChooser _chooseFile;
    QMetaObject::Connection _subscription;
    QMetaObject::Connection _liveStateSubscription;
    LiveDataState _liveState = LiveDataState::live;
    QPointer<QWidget> _context;
    const AppLocalizations* _l10n = nullptr;
    ChartSampleStore _saveData;
    std::vector<ChartPoint> _showData;
    DynamicData _latest;
    QString _serial;
    int _cellCount = 0;
    int _temperatureCount = 0;
    int _maxPoints = 0;
    double _currentAxis[2] = {0, 0};
    double _voltageAxis[2] = {10000, -10000};
    double _temperatureAxis[2] = {10000, -10000};
    bool _chartReady = false;
    bool _samplerRunning = false;
    bool _saving = false;
    bool _disposed = false;
    TimerHandle _sampler;
};
