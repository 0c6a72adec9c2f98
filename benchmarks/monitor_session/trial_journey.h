#pragma once
// What a newcomer does after scripts/try-with-simulator.sh: with the simulated BMS
// connected, sign in through the user panel with the e-mail and password the script printed
// (QUORVANE_JOURNEY_EMAIL / QUORVANE_JOURNEY_PASSWORD), see the signed-in account in both
// languages and themes (signed-in-<language>-<theme>.png), then open every page of the
// navigation and the two administration pages of the user panel. Each step is one JSON
// object in <folder>/trial.json; every page is saved as page-<name>.png.
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "session_robot.h"

class TrialJourney {
public:
    explicit TrialJourney(QString folder);

    QCoro::Task<void> run();
    void fail(const QString& why);

private:
    QCoro::Task<void> signIn();
    QCoro::Task<void> signedInPanel();
    QCoro::Task<void> visitEveryPage();
    QCoro::Task<void> openAdministration();
    void report(Json step);

    QString _folder;
    session_robot::JourneyReport _report;
};
