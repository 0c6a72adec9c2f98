#pragma once
// The account service refused by the deployment settings, on a profile that signed in
// before: the start-up's first contact with the backend ends at once, the program keeps
// running, and the user panel opened from the header says which setting is wrong without
// showing its value (saved in both themes). Each step is one JSON object in
// <folder>/account.json.
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "session_robot.h"

class AccountServiceJourney {
public:
    explicit AccountServiceJourney(QString folder);

    QCoro::Task<void> run();
    void fail(const QString& why);

private:
    QString _folder;
    session_robot::JourneyReport _report;
};
