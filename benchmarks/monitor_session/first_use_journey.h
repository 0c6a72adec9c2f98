#pragma once
// What a new user meets first, played on the real application from a clean profile with
// whatever deployment file the caller gives: both consents agreed (and the snack bars that
// follow), the device panel's GC CAN and Bluetooth searches with their empty states and
// "Search again", and the panel's headings in both themes, with the weight the Chinese
// headings get from the interface font's fallbacks. Every step is one JSON object in
// <folder>/firstuse.json; the screenshots land beside it.
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "session_robot.h"

class FirstUseJourney {
public:
    explicit FirstUseJourney(QString folder);

    QCoro::Task<void> run();
    void fail(const QString& why);

private:
    QCoro::Task<void> agreeToBothConsents();
    QCoro::Task<void> searchWith(const char* transport, const char* step);
    QCoro::Task<void> searchAgain(const char* step);
    QCoro::Task<void> headingsInBothThemes();

    // Adds the step with the snack bars on screen and rewrites the result file.
    void report(Json step);

    QString _folder;
    session_robot::JourneyReport _report;
};
