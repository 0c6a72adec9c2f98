#pragma once
// A BMS that stops answering, played on the real application with the simulated BMS
// connected: the simulator's silence switch is turned on, the header and the monitor tell
// that the BMS does not answer while the header still shows the link as connected and the
// monitor keeps its last values marked stale (saved in both themes), then the switch is
// turned off and the next poll ends the notice. Each step is one JSON object in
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
    Json state() const;

    QString _folder;
    session_robot::JourneyReport _report;
};
