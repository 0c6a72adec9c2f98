#pragma once
// Values that are no longer live, played on the real application with the simulated BMS
// connected and a cached grant for the chart page. First the simulator's silence switch is
// turned on: the header and the monitor tell that the BMS does not answer while the header
// still shows the link as connected, and the monitor, the battery information and the chart
// keep their last values marked stale; the switch is turned off and the next poll ends it.
// Then the user disconnects: the pages keep the last values, marked stale and dated under
// "Not connected", the header keeps the serial dimmed; connecting again makes them live.
// Screenshots in both themes (the monitor also in Chinese). Each step is one JSON object in
// <folder>/silence.json.
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "session_robot.h"

class SilenceJourney {
public:
    explicit SilenceJourney(QString folder);

    QCoro::Task<void> run();
    void fail(const QString& why);

private:
    QCoro::Task<void> grantCharts();
    QCoro::Task<void> disconnectAndBack();
    // The battery information and chart pages as they are now, each opened in turn; the
    // monitor is shown again afterwards.
    QCoro::Task<Json> otherPages(const char* screenshotStem);
    QCoro::Task<void> openPage(const char* kind);
    QCoro::Task<void> screenshots(const QString& stem);
    Json state() const;

    QString _folder;
    session_robot::JourneyReport _report;
};
