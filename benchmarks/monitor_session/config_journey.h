#pragma once
// The configuration journey, played on the real application against the simulated BMS:
// the configuration page opened from the navigation, the block read and its values and
// CRC compared with the simulator's memory, a value changed and written (the BMS saves and
// restarts, the link comes back), read again, saved to a file through the save dialog,
// changed and loaded back through the open dialog. Each step is one JSON object in
// <folder>/journey.json; the page is saved in both themes at the narrow and the wide width.
// The profile must hold the consents and a grant with the configuration features.
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "session_robot.h"

class ConfigView;

class ConfigJourney {
public:
    explicit ConfigJourney(QString folder);

    QCoro::Task<void> run();
    void fail(const QString& why);

private:
    QCoro::Task<void> openThePage();
    QCoro::Task<void> readTheBlock(const char* stepName);
    QCoro::Task<void> screenshots();
    QCoro::Task<void> changeAndWrite();
    QCoro::Task<void> saveChangeAndLoad();
    QCoro::Task<void> press(const char* button, const char* what);
    QCoro::Task<void> answerFileDialog(const QString& path, Json& step);

    Json pageState() const;
    void report(Json step, const char* screenshot = nullptr);

    QString _folder;
    session_robot::JourneyReport _report;
};
