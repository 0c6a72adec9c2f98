#pragma once
// The model behind the log page: reads the BMS event log in pages of 10 records from
// index 1 through the device model, one read at a time, and clears it. A refresh asked
// for during a read waits until the read ends; one asked for without a BMS runs at the
// next poll result; a poll result from another BMS refreshes the list. It also keeps
// the state of the page's refresh and load indicators, which end only when a read does.
// Listeners hear of a read as it starts and as it ends, not of each record: a list of tens
// of thousands of records is refreshed once per page.
#include <optional>

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "model/bms_model/bms_log.h"
#include "model/bms_model/task/task_handle.h"
#include "model/bms_model/task/task_update_stream.h"

class AppLocalizations;
class BmsModel;
class DynamicData;
class QWidget;
enum class AppFeedbackTone;

class LogViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kPageSize = 10;

    // The states of the refresh and of the load indicator.
    enum class IndicatorState { idle, working, succeeded, nothingMore, failed };

    explicit LogViewModel(BmsModel& bms, QObject* parent = nullptr);
    ~LogViewModel() override;

    // The process-wide model on the process-wide device model.
    static LogViewModel& instance();

    // Keeps the page (for messages) and its catalogue; the first call subscribes to the
    // device model's poll results.
    void init(QWidget* context, const AppLocalizations& l10n);
    void setReadEnabled(bool enabled);
    // Reads from index 1 again (or remembers the wish, see above).
    void refershLog();
    // Reads the next page; ignored without a BMS or while a read runs.
    void readLog();
    // Clears the BMS log; on success the list is read again.
    QCoro::Task<void> onErasePressed();
    void dynamicDataOnListen(const DynamicData& data);
    void logReadOnlisten(const BmsLog& log);
    void logClearOnlisten(bool success);
    void dispose();

    bool readEnabled() const { return _readEnabled; }
    bool initialised() const { return _initialised; }
    bool isLoading() const { return _isLoading; }
    bool isRefreshing() const { return _isRefreshing; }
    bool pendingRefresh() const { return _pendingRefresh; }
    bool refreshOnData() const { return _refreshOnData; }
    int nextIndex() const { return _nextIndex; }
    const QList<BmsLog>& logs() const { return _logs; }
    // How often `logs` was emptied for a read from index 1: a list shown from it starts
    // over when this moves, and otherwise only gains the records past its end.
    quint64 logsRestarts() const { return _logsRestarts; }
    const QString& lastSerial() const { return _lastSerial; }
    IndicatorState refreshIndicator() const { return _refreshIndicator; }
    IndicatorState loadIndicator() const { return _loadIndicator; }
    // Why the last read failed, in the active language (set with a failed indicator).
    const QString& failureCause() const { return _failureCause; }
    // When an indicator last ended with a result.
    const std::optional<QDateTime>& lastUpdated() const { return _lastUpdated; }

Q_SIGNALS:
    void changed();

private:
    void startRefresh();
    void read();
    void failedRead(const QString& code);
    void endRefreshIndicator(IndicatorState state);
    void endLoadIndicator(IndicatorState state);
    void notify(const QString& message, AppFeedbackTone tone) const;
    const AppLocalizations& l10n() const;

    BmsModel& _bms;
    QPointer<QWidget> _context;
    const AppLocalizations* _l10n = nullptr;
    QMetaObject::Connection _subscription;
    bool _readEnabled = true;
    bool _initialised = false;
    bool _isLoading = false;
    bool _isRefreshing = false;
    bool _pendingRefresh = false;
    bool _refreshOnData = false;
    bool _disposed = false;
    int _nextIndex = 1;
    QList<BmsLog> _logs;
    quint64 _logsRestarts = 0;
    QString _lastSerial;
    QString _failureCause;
    IndicatorState _refreshIndicator = IndicatorState::idle;
    IndicatorState _loadIndicator = IndicatorState::idle;
    std::optional<QDateTime> _lastUpdated;
    // The current read: its handle, its update subscription and a number that tells its
    // outcome from that of an earlier read.
    std::optional<TaskHandle<std::vector<BmsLog>, BmsLog>> _read;
    TaskUpdateStream<BmsLog>::Subscription _readUpdates;
    quint64 _readGeneration = 0;
};
