#pragma once
// A start on a profile whose preference file and telemetry buffer a crash spoilt (the
// caller's seed puts them there): the consents are asked again, as the decisions went with
// the file; once start-up is done a notice names each file and what it was kept as (the
// first shot in both themes, then closed for the second); the folders hold the files set
// aside beside the new ones; and the
// simulated BMS connects, as it could not before. Every step is one JSON object in
// <folder>/damaged.json.
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "session_robot.h"

class DamagedFilesJourney {
public:
    explicit DamagedFilesJourney(QString folder);

    QCoro::Task<void> run();
    void fail(const QString& why);

private:
    QCoro::Task<void> shootBothThemes();
    QCoro::Task<void> connect();

    QString _folder;
    session_robot::JourneyReport _report;
};
