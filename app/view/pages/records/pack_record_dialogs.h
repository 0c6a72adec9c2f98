#pragma once
// The dialogs of the run-records pages, each in the common dialog frame and tied to the
// page it was opened from: when that page goes, the dialog closes as dismissed.
#include <exception>
#include <optional>

#include <QDate>
#include <QString>
#include <qcoro/qcorotask.h>

class PackRecord;
class QWidget;
struct PackCleanupPreview;
struct PackCleanupResult;

class PackRecordDialogs {
public:
    // The failure's own text ("CODE: message" for a pack host failure), selectable.
    static QCoro::Task<void> showFailure(QWidget* page, std::exception_ptr failure);
    // The report state, the report error and the record's JSON.
    static QCoro::Task<void> showDetails(QWidget* page, const PackRecord& record);
    // What a deletion removes and frees; true only for "Delete". before: the day of a
    // deletion by date.
    static QCoro::Task<bool> confirmDeletion(QWidget* page, const PackCleanupPreview& preview,
                                             std::optional<QDate> before);
    static QCoro::Task<void> showCleanupResult(QWidget* page, const PackCleanupResult& result);
    // A day from 2000-01-01 to the end of next year, starting at initial; none when cancelled.
    static QCoro::Task<std::optional<QDate>> chooseDate(QWidget* page, QString title, QDate initial);

    static QString failureText(std::exception_ptr failure);
    static QString deletionText(const PackCleanupPreview& preview, std::optional<QDate> before);
    static QString cleanupResultText(const PackCleanupResult& result);
};
