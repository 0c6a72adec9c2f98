#pragma once
// The deletion flow of both run-records pages: the store's preview of what goes and what
// it frees, the confirmation, the cleanup and its result. It ends quietly whenever the page
// it was started from closed meanwhile; a failure shows the failure dialog.
#include <optional>

#include <QDate>
#include <QString>
#include <qcoro/qcorotask.h>

class PackRecordsViewModel;
class QWidget;

class PackRecordDeletion {
public:
    // One record (recordId), those that ended before the local midnight of a day (before),
    // or all records (neither).
    static QCoro::Task<void> run(QWidget* page, PackRecordsViewModel& model, std::optional<QDate> before,
                                 std::optional<QString> recordId);
};
