/*
 * Keeps its own row count apart from the view model's log, so that views hear of each change in
 * length between begin and end calls. data() reads the records straight from the view model, while
 * _rows and _restarts hold what sync() last announced.
 */
#include "view/pages/log/log_record_list_model.h"

#include "generated/app_localizations.h"
#include "view/pages/log/log_event_style.h"
#include "view_model/log_view_model.h"

LogRecordListModel::LogRecordListModel(const LogViewModel& model, QObject* parent)
    : QAbstractListModel(parent), _model(model), _restarts(model.logsRestarts())
{
    sync();
}

int LogRecordListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _rows; }

QVariant LogRecordListModel::data(const QModelIndex& index, int role) const
{
    const QList<BmsLog>& logs = _model.logs();
    // Until sync() runs, the log can be shorter or longer than _rows, so the row must lie within
    // both.
    if (!index.isValid() || index.row() >= _rows || index.row() >= logs.size())
        return {};
    const BmsLog& log = logs[index.row()];
    switch (role) {
    case NumberRole: return index.row() + 1;
    case EventRole: return BmsLog::logEventToString(log.event);
    case TimeRole: return log.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case ValueRole: return log.value;
    case LocationRole: return log.location;
    case ColorRole: return int(logEventColor(log.event));
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        const AppLocalizations& l = AppLocalizations::current();
        // The multi-argument arg() fills all places in one pass, so a "%1" inside a device text
        // stays as it is.
        return QStringLiteral("%1 · %2 · %3 · %4: %5 · %6: %7")
            .arg(QString::number(index.row() + 1), BmsLog::logEventToString(log.event, l),
                 log.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), l.pick("Value", "值"), log.value,
                 l.pick("Location", "位置"), log.location);
    }
    default: return {};
    }
}

void LogRecordListModel::sync()
{
    const int count = int(_model.logs().size());
    // The restart counter catches a log read again that is already as long as before, which the
    // count alone would miss.
    if (_model.logsRestarts() != _restarts || count < _rows) {
        beginResetModel();
        _restarts = _model.logsRestarts();
        _rows = count;
        endResetModel();
        return;
    }
    if (count == _rows)
        return;
    // With 10 rows announced and 25 records now, rows 10 to 24 are inserted.
    beginInsertRows({}, _rows, count - 1);
    _rows = count;
    endInsertRows();
}

void LogRecordListModel::retranslate()
{
    if (_rows > 0)
        Q_EMIT dataChanged(index(0), index(_rows - 1), {EventRole, Qt::DisplayRole, Qt::AccessibleTextRole});
}
