#pragma once
// The log and chart pages played on the real application: with both consents agreed and
// a stored grant for logs and charts, the simulated BMS is connected; the log page is
// opened from the navigation and read page by page (both languages, as a table and as the
// cards of a narrow window), then cleared with
// its confirmation; the chart page is watched while the simulator's values change and
// saved through the save dialog. Every step is one JSON object in <folder>/pages.json;
// screenshots of both pages in both themes land beside it.
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "session_robot.h"

class DevicePagesJourney {
public:
    explicit DevicePagesJourney(QString folder);

    QCoro::Task<void> run();
    void fail(const QString& why);

    // The simulated log the journey reads: 25 records.
    static constexpr int kLogRecords = 25;

private:
    QCoro::Task<void> prepare();
    QCoro::Task<void> readTheLog();
    QCoro::Task<void> clearTheLog();
    QCoro::Task<void> watchTheCharts();
    QCoro::Task<void> saveTheChart();
    QCoro::Task<void> openPage(const char* name);
    QCoro::Task<void> screenshots(const char* page);

    void report(Json step);

    QString _folder;
    session_robot::JourneyReport _report;
};
