/*
 * Pages through the BMS log by index and turns each record, end mark or failure into list and
 * indicator state. startRefresh() and readLog() set that state and call read(), whose updates go
 * to logReadOnlisten() and whose failed outcome goes to failedRead(). Both of these start a
 * refresh that was asked for meanwhile. A generation number keeps callbacks of a replaced read
 * from touching the current one.
 */
#include "view_model/user_feedback.h"
#include "view_model/log_view_model.h"

#include <QDebug>
#include <QWidget>

#include "core/clock.h"
#include "generated/app_localizations.h"
#include "model/bms_model/bms_model.h"

LogViewModel::LogViewModel(BmsModel& bms, QObject* parent) : QObject(parent), _bms(bms) {}

LogViewModel::~LogViewModel()
{
    QObject::disconnect(_subscription);
    if (_read)
        _read->cancel();
}

LogViewModel& LogViewModel::instance()
{
    static auto* model = new LogViewModel(BmsModel::instance());
    return *model;
}

void LogViewModel::init(QWidget* context, const AppLocalizations& l10n)
{
    if (_disposed)
        return;
    // Page and catalogue are replaced on every call, before the check below, so a page opened
    // later gets the messages.
    _context = context;
    _l10n = &l10n;
    if (_initialised)
        return;
    _subscription = connect(&_bms, &BmsModel::dynamicDataStream, this,
                            [this](const DynamicData& data) { dynamicDataOnListen(data); });
    _initialised = true;
    qDebug().noquote() << "LogViewModel Init OK";
    Q_EMIT changed();
}

const AppLocalizations& LogViewModel::l10n() const { return _l10n ? *_l10n : AppLocalizations::current(); }

void LogViewModel::notify(const QString& message, AppFeedbackTone tone) const
{
    // The page pointer turns null when the widget is destroyed; a hidden page gets no message
    // either.
    if (_context && _context->isVisible())
        UserFeedback::message(_context, message, tone);
}

void LogViewModel::setReadEnabled(bool enabled)
{
    _readEnabled = enabled;
    if (!enabled) {
        // Remembered wishes are dropped, so enabling again starts nothing by itself. A read
        // already running goes on.
        _pendingRefresh = false;
        _refreshOnData = false;
    }
}

void LogViewModel::refershLog()
{
    if (!_readEnabled || _disposed)
        return;
    if (_bms.isRunning()) {
        _refreshOnData = false;
        if (_isLoading)
            _pendingRefresh = true;
        else
            startRefresh();
        return;
    }
    // No BMS yet: the refresh runs at the next poll result.
    _refreshOnData = true;
    // Ends the indicator at once, since no read will do so, while the wish stays remembered.
    endRefreshIndicator(IndicatorState::failed);
    Q_EMIT changed();
}

void LogViewModel::startRefresh()
{
    _pendingRefresh = false;
    _logs.clear();
    // Moves together with the emptied list, which tells a view to start over instead of appending.
    ++_logsRestarts;
    _nextIndex = 1;
    _isRefreshing = true;
    _isLoading = true;
    _refreshIndicator = IndicatorState::working;
    _loadIndicator = IndicatorState::idle;
    Q_EMIT changed();
    read();
}

void LogViewModel::readLog()
{
    if (!_readEnabled || _disposed || !_bms.isRunning() || _isLoading)
        return;
    _isRefreshing = false;
    _isLoading = true;
    _loadIndicator = IndicatorState::working;
    Q_EMIT changed();
    read();
}

void LogViewModel::read()
{
    const QString operation = _isRefreshing ? QStringLiteral("log.refresh") : QStringLiteral("log.loadMore");
    // After a first page of 10 records the index stands at 11, so the next page starts there.
    _read = _bms.getBmsLogs(_nextIndex, kPageSize, operation);
    // Both callbacks below keep this number and do nothing once a later read has raised it.
    const quint64 generation = ++_readGeneration;
    _readUpdates = _read->updates().subscribe([this, generation](const TaskUpdate<BmsLog>& update) {
        if (generation == _readGeneration && update.data)
            logReadOnlisten(*update.data);
    });
    _read->outcome().then(this, [this, generation](const TaskOutcome<std::vector<BmsLog>>& outcome) {
        if (generation != _readGeneration || !_read)
            return;
        _readUpdates.cancel();
        // Emptied before failedRead(), which may start a refresh and put a new handle here.
        _read.reset();
        if (!outcome.succeeded())
            failedRead(outcome.failure ? outcome.failure->code() : QString());
    });
}

void LogViewModel::logReadOnlisten(const BmsLog& log)
{
    qDebug().noquote() << "log record" << _nextIndex << logEventName(log.event) << log.time.toString(Qt::ISODate);
    // The end mark is not appended and does not move the index. A refresh that meets it has
    // succeeded, even with an empty list.
    if (log.isOver) {
        _isLoading = false;
        if (_isRefreshing) {
            endRefreshIndicator(IndicatorState::succeeded);
            _loadIndicator = IndicatorState::idle;
        } else {
            endLoadIndicator(IndicatorState::nothingMore);
        }
    } else if (log.status == TransferStatus::success) {
        // This record closes its page: it ends the indicators and is itself appended.
        _isLoading = false;
        if (_isRefreshing) {
            endRefreshIndicator(IndicatorState::succeeded);
            _loadIndicator = IndicatorState::idle;
        } else {
            endLoadIndicator(IndicatorState::succeeded);
        }
        _logs.append(log);
        ++_nextIndex;
    } else {
        // A record inside its page: shown with the rest of the page when the read ends.
        _logs.append(log);
        ++_nextIndex;
        return;
    }
    // The finished read may still have its outcome to deliver; the refresh raises the generation,
    // so that outcome is ignored.
    if (_pendingRefresh)
        startRefresh();  // which notifies
    else
        Q_EMIT changed();
}

void LogViewModel::failedRead(const QString& code)
{
    // Cleared first, or a refresh asked for from here on would only be queued behind a read that
    // has ended.
    _isLoading = false;
    // Why, in the user's words: a BMS that keeps no logs leaves the first read unanswered.
    if (!_bms.isRunning())
        _failureCause = l10n().pick("The BMS was disconnected", "BMS 已断开连接");
    else if (code.isEmpty())
        _failureCause = l10n().pick("The read was stopped", "读取已中止");
    else if (code == QLatin1String("log.range"))
        _failureCause = l10n().pick("No more log records can be addressed", "日志序号已超出可读范围");
    else
        _failureCause = l10n().pick("The BMS did not answer the log read; it may keep no logs",
                                    "BMS 未应答日志读取，可能未保存日志");
    notify(UserFeedback::withCause(l10n().pick("Operation failed", "操作失败"), _failureCause), AppFeedbackTone::warning);
    if (_isRefreshing) {
        endRefreshIndicator(IndicatorState::failed);
        _loadIndicator = IndicatorState::idle;
    } else {
        endLoadIndicator(IndicatorState::failed);
    }
    if (_pendingRefresh)
        startRefresh();
    Q_EMIT changed();
}

void LogViewModel::endRefreshIndicator(IndicatorState state)
{
    _refreshIndicator = state;
    _lastUpdated = Clock::instance().nowUtc();
}

void LogViewModel::endLoadIndicator(IndicatorState state)
{
    _loadIndicator = state;
    _lastUpdated = Clock::instance().nowUtc();
}

void LogViewModel::dynamicDataOnListen(const DynamicData& data)
{
    if (_disposed)
        return;
    // The first serial seen is only noted. If A is followed by B, the list belongs to another BMS
    // and is read again.
    const bool due = _refreshOnData || (!_lastSerial.isEmpty() && _lastSerial != data.serial);
    _lastSerial = data.serial;
    if (!due)
        return;
    // Cleared before the call, which sets it again if no BMS is running.
    _refreshOnData = false;
    refershLog();
}

QCoro::Task<void> LogViewModel::onErasePressed()
{
    // The model may be destroyed while the erase runs, so this pointer is tested before any member
    // is read.
    QPointer<LogViewModel> self(this);
    auto handle = _bms.clearBmsLogs();
    const TaskOutcome<bool> outcome = co_await handle.outcome();
    if (!self || _disposed)
        co_return;
    // A task that succeeded without a result, or with false, counts as not cleared.
    logClearOnlisten(outcome.succeeded() && outcome.result.value_or(false));
}

void LogViewModel::logClearOnlisten(bool success)
{
    if (success) {
        notify(l10n().pick("Operation successful", "操作成功"), AppFeedbackTone::success);
        refershLog();
    } else {
        notify(l10n().pick("Error", "错误"), AppFeedbackTone::danger);
    }
}

void LogViewModel::dispose()
{
    _disposed = true;
    QObject::disconnect(_subscription);
    _subscription = {};
    // Updates end before the cancel, so none that it raises can reach the disposed model.
    _readUpdates.cancel();
    if (_read)
        _read->cancel();
    // With no handle left, the outcome callback returns early and shows no failure message.
    _read.reset();
}
