#pragma once
// The battery pages played on the real application: a station that signed in earlier
// (its cached grant allows the battery write page), both consents agreed, the simulated
// BMS connected; then the battery information page read and shot in both themes, and on
// the battery write page the values read from the BMS written back unchanged, then the six
// rules typed, automatic writing switched on and two pack labels typed into the focused
// scan input with Enter, as a hand-held scanner does, each written to the simulated BMS
// and verified; the second pack is another BMS on the same station. Every step is one JSON
// object in <folder>/battery.json.
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "session_robot.h"

class BatteryJourney {
public:
    explicit BatteryJourney(QString folder);

    // The grant a signed-in station keeps offline, stored before the start-up restores it.
    static void seedCachedGrant();
    QCoro::Task<void> run();
    void fail(const QString& why);

    // The label printed on the pack with the given number.
    static QString packLabel(int pack);

private:
    QCoro::Task<void> agreeToConsents();
    QCoro::Task<void> connect();
    QCoro::Task<void> readBatteryInformation();
    QCoro::Task<void> writeTwoPacks();
    QCoro::Task<void> shootBothThemes(const char* name);
    void report(Json step);

    QString _folder;
    session_robot::JourneyReport _report;
    Json _shots = Json::array();
};
