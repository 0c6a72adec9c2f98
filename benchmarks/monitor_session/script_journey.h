#pragma once
// The Scripts page journey, played on the real application against the simulated BMS and
// the account backend named by the deployment settings: sign-in through the user panel
// with the "script" right, the Scripts tab opened (empty), the example pack loaded with the
// BMS's live values in its page, another page shown and the Scripts tab again (the pack
// page stays), a pass/fail run kept as a run record, a limit changed and the pack saved
// with it through the save dialog, the saved file opened again (the limit comes back), the
// state changed again and the discard dialog answered both ways, then a pack whose page the
// robot holds on its way (the page shows that it is starting). Each step is one JSON object
// in <folder>/journey.json; the page is saved in both themes, empty, with the example
// running and while the held pack starts, named by the language. With
// QUORVANE_SCRIPT_JOURNEY_SHOTS set it plays only the screenshots' steps (the run in the
// other language). With QUORVANE_CAMERA_IMAGES set (pictures in which a code only comes
// into view after the first one), a pack that scans a label is opened after that: one scan
// cancelled on the camera scan page, one that brings the decoded code into the pack page,
// the scan page saved in both themes while it films. With QUORVANE_SCRIPT_JOURNEY_NO_ENGINE
// set (the program started without its web view library) the example is opened only to
// show, in both themes, that the engine is missing. With QUORVANE_SCRIPT_JOURNEY_EVERY_PAGE
// set it opens the example and then every page of the navigation (the run on a display
// without OpenGL). With QUORVANE_SCRIPT_JOURNEY_NO_BATTERY_INFO set the simulated BMS
// leaves the battery information unanswered: the example shows the identity and the failed
// read, and a check runs.
#include <functional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "session_robot.h"

class ScriptJourney {
public:
    explicit ScriptJourney(QString folder);

    QCoro::Task<void> run();
    void fail(const QString& why);

private:
    QCoro::Task<void> signIn();
    QCoro::Task<void> openTheScriptsTab();
    QCoro::Task<void> loadTheExample();
    // Disconnects the BMS with the example running, then connects it again.
    QCoro::Task<void> disconnectAndBack();
    // Another page and back: the pack page and its session stay.
    QCoro::Task<void> switchPagesAndBack();
    // The page tries to navigate away and goes on.
    QCoro::Task<void> navigateAway();
    // Every page of the navigation in turn, the Scripts page last: each shows.
    QCoro::Task<void> visitEveryPage();
    // The example opened without the web view library: the page says the engine is missing.
    QCoro::Task<void> loadWithoutTheEngine();
    // Presses Run check and reports the run record it saved, as the step given.
    QCoro::Task<void> runTheCheck(const char* step);
    // Sets another serial on the simulated BMS, checks under it, and sets the first again.
    QCoro::Task<void> changeTheSerial();
    // Disconnects the BMS after a check, then connects it again.
    QCoro::Task<void> disconnectAfterTheCheck();
    // The example on a BMS that leaves the battery information unanswered.
    QCoro::Task<void> checkWithoutBatteryInfo();
    QCoro::Task<void> changeALimit(const char* step, int value);
    QCoro::Task<void> saveThePack();
    QCoro::Task<void> openTheSavedFile();
    QCoro::Task<void> discardDialog();
    // A pack whose page the robot holds on its way: the page shows that it is starting (in
    // both themes) until the pack lets it go.
    QCoro::Task<void> watchAPackStart();
    // Writes the pack into the folder and opens it through the open button and its file
    // dialog; returns once its session started.
    QCoro::Task<void> openPackFile(QString fileName, QByteArray bytes, Json& step);
    QCoro::Task<void> openTheScanPack();
    // Presses the page's scan button in the light or the dark theme, waits until the scan
    // page films and saves it; the scan page is still open after it.
    QCoro::Task<Json> startAScan(bool dark);
    QCoro::Task<void> cancelAScan();
    QCoro::Task<void> scanACode();
    // The scan's outcome as the pack page shows it, once the scan page is gone.
    QCoro::Task<Json> scanOutcome(Json step);
    QCoro::Task<void> screenshots(const char* stem);
    QCoro::Task<void> press(const QString& button, const char* what);
    QCoro::Task<void> answerFileDialog(const QString& name, const QString& path, Json& step);
    // A value of the running pack page as text (empty when the page cannot say).
    QCoro::Task<QString> pageText(QString expression);
    // Reads the value until done() holds for it, at most a step's time; the last value read.
    QCoro::Task<QString> pageTextOnce(QString expression, std::function<bool(const QString&)> done);
    // Reads the value until it is no longer `unless`, at most a step's time; the last value read.
    QCoro::Task<QString> pageTextOnceNot(QString expression, QString unless);

    Json pageState() const;
    void report(Json step, const char* screenshot = nullptr);

    QString _folder;
    session_robot::JourneyReport _report;
    QString _savedPath;
};
