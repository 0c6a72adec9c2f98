#pragma once
// The records of LogViewModel as rows of a list view: each row's texts in the active
// language, its number and its event's colour. It follows the view model when asked
// (sync), adding only the rows read since, and starts over when the view model read the
// log again from its start. Device texts are plain text.
#include <QAbstractListModel>

class LogViewModel;

class LogRecordListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        NumberRole = Qt::UserRole + 1,  // the record's position in the log, from 1
        EventRole,
        TimeRole,
        ValueRole,
        LocationRole,
        ColorRole,  // the event's AppColorToken, as an int
    };

    explicit LogRecordListModel(const LogViewModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole and AccessibleTextRole: the whole record in one line, for screen readers.
    QVariant data(const QModelIndex& index, int role) const override;

    // Takes the view model's records: rows appended past the end, or all of them again
    // after a read from the start.
    void sync();
    // The texts of every row changed (another language).
    void retranslate();

private:
    const LogViewModel& _model;
    int _rows = 0;
    quint64 _restarts = 0;
};
