#pragma once
// The control screen on the real application: with a signed-in user's cached grant for
// every control feature, the simulated BMS connected over GC CAN, the robot opens the
// control page, saves it in both themes, presses every command card (with a bad input
// first where a card has one), then loads a firmware package through the open-file dialog
// and installs it. The gateway is not reachable, so the update check fails. Every step goes to <folder>/control.json with the snack bar shown and
// what the simulated BMS holds afterwards.
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "session_robot.h"

class ControlJourney {
public:
    explicit ControlJourney(QString folder);
    QCoro::Task<void> run();
    void fail(const QString& why);

private:
    QCoro::Task<void> prepare();
    // The automatic update check fails on the unreachable gateway; the page is read and
    // saved in both languages and themes.
    QCoro::Task<void> gatewayFailure();
    QCoro::Task<QString> press(const QString& key);
    QCoro::Task<void> installFirmware();
    QCoro::Task<void> commandsWithoutABms();
    void report(Json step);

    QString _folder;
    session_robot::JourneyReport _report;
};
