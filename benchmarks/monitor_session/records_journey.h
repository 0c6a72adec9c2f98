#pragma once
// The run-records journey, played on the real application: run records that packs saved
// earlier (put into the process-wide store the way the records API saves them), the Scripts
// page opened from the navigation and its "Run records" button pressed; there the robot
// finds a record by serial, pages, opens a record's details, exports it through the save
// dialog, opens the storage page and deletes the records that ended before a day after the
// confirmation. Each step is one JSON object in <folder>/records.json; both pages are saved
// in both themes and both languages.
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "session_robot.h"

class PackRecordsView;

// The run-records page while it is shown, or null.
PackRecordsView* visibleRecordsPage();

class RecordsJourney {
public:
    explicit RecordsJourney(QString folder);

    // A grant that shows the Scripts page.
    static void seedCachedGrant();

    QCoro::Task<void> run();
    void fail(const QString& why);

private:
    QCoro::Task<void> start();
    QCoro::Task<void> seedRecords();
    QCoro::Task<void> openRunRecords();
    QCoro::Task<void> findBySerialAndPage();
    QCoro::Task<void> details();
    QCoro::Task<void> exportRecord();
    QCoro::Task<void> deleteBeforeADay();
    // Both pages opened again in Chinese.
    QCoro::Task<void> inChinese();
    QCoro::Task<void> pressRunRecords();
    QCoro::Task<void> closePages();
    // The window in both themes, as <stem>-<language>-<theme>.png.
    QCoro::Task<void> screenshots(const char* stem);
    // Waits until a refresh later than the view model's generation `after` has ended and the
    // page shows it, with nothing else running or waiting.
    QCoro::Task<void> settled(quint64 after = 0);
    // The shown run-records page's refresh generation.
    static quint64 generation();

    void report(Json step);

    QString _folder;
    session_robot::JourneyReport _report;
};
