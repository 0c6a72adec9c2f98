#pragma once
// The main user journey, played on the real application from a clean profile: both consent
// dialogs answered with "Agree and Continue" in the order they come, the device panel
// opened from the header, the GC CAN transport chosen, the simulated BMS's adapter
// connected, its values read off the header and the monitor, a change of the simulator
// watched arrive on the screen, and the disconnect. Every step is one JSON object in
// <folder>/journey.json (rewritten after each step, with "ok" and the error that stopped
// it) and one line on stderr; a screenshot of most steps lands beside it.
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "session_robot.h"

class UserJourney {
public:
    explicit UserJourney(QString folder);

    // Completes when the journey is done; throws when a step did not come in time.
    QCoro::Task<void> run();
    // Records why the journey stopped.
    void fail(const QString& why);

private:
    QCoro::Task<void> answerConsentDialogs();
    QCoro::Task<void> connectThroughThePanel();
    QCoro::Task<void> readTheMonitor();
    QCoro::Task<void> changeTheSimulator();
    QCoro::Task<void> disconnect();
    QCoro::Task<void> openDevicePanel();

    // Adds the step (with the snack bars on screen), rewrites the result file and saves a
    // screenshot when a name is given.
    void report(Json step, const char* screenshot = nullptr);
    // The same after the window has settled, for a step with a screenshot.
    QCoro::Task<void> reportShown(const Json& step, const char* screenshot);

    QString _folder;
    session_robot::JourneyReport _report;
    QString _adapterKey;
    int _shots = 0;
};
