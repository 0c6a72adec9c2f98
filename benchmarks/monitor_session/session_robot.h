#pragma once
// What the monitor session's robot uses to play the user: waits in clock time, finding the
// application's frame and its visible controls by object name, and saving what the window shows.
#include <cstdint>
#include <functional>
#include <string>

#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/json.h"

class MyApp;
class QAbstractButton;
class QFileDialog;
class QWidget;

namespace session_robot {
// How long one step of a journey may take before the journey fails.
constexpr Millis kStepLimit{30000};
// A step that waits for a web page to load and answer: the engine's first start, under the
// sanitizers on a loaded machine, takes a good part of the step limit by itself. A limit
// only ends a run that would not end otherwise: well above the slowest such step measured
// (the robot prints each one), on 2 cores beside stress-ng under the sanitizers, where the
// first pack page took 118 to 252 s (the UI thread busy, the page's renderer idle).
constexpr Millis kPageLimit{600000};

// True once done() holds, false when the limit passed first; looks every 50 ms.
QCoro::Task<bool> waitUntil(std::function<bool()> done, Millis limit);
// The application's frame, or null before it exists.
MyApp* frame();
// The first visible widget of that object name (and type), or null.
QWidget* visibleWidget(const QString& name);
// The first visible and enabled button of that object name, or null.
QAbstractButton* visibleButton(const QString& name);
// Saves the window as it is now; throws when the file cannot be written.
void saveWindow(const QString& path);
// Waits until done() holds; throws "timed out waiting for <what>" when the limit passes first.
QCoro::Task<void> expect(std::function<bool()> done, const char* what, Millis limit = kStepLimit);
// Agrees to the upload consent, then to the diagnostics consent, as each dialog asks, and
// waits until both answers are stored.
QCoro::Task<void> agreeToBothConsents();
// Connects the simulated BMS on the GC CAN transport once the device menu is prepared (the
// upload consent given) and waits for its first live data; throws when a step fails.
QCoro::Task<void> connectSimulatedBms();
// Presses the button; throws "no button to press for <what>" when there is none.
void click(QAbstractButton* button, const char* what);
// Presses the button as a mouse click does: the button takes the keyboard focus first.
void clickWithFocus(QAbstractButton* button, const char* what);
// Presses the button of that object name once it is shown and enabled; throws "timed out
// waiting for <what>" when it is not within a step's time.
QCoro::Task<void> pressWhenShown(QString name, const char* what);
// Signs in through the header's user panel with the account of QUORVANE_JOURNEY_EMAIL and
// QUORVANE_JOURNEY_PASSWORD, then waits until granted() holds and the panel has closed.
QCoro::Task<void> signInThroughUserPanel(std::function<bool()> granted, const char* what);
// Stores a guest's grant of one feature (and the default Bluetooth prefix), fetched now, as
// a signed-out start would find it: the feature's pages without a sign-in.
void seedGuestGrant(const QString& feature);
void seedGuestGrant(const QStringList& features);
// Switches the texts to a language ("en", "zh") as a change of the system's language does:
// every widget hears of it.
void useLanguage(const QString& code);
// The message of the visible snack bar, or empty.
QString snackText();
// Closes every snack bar on screen.
void dismissSnack();
// A journey's report, written again with every step so that a run that stops shows how far
// it came: {"ok", "steps", "error" when there is one} and the extra members.
class JourneyReport {
public:
    explicit JourneyReport(QString path);
    // The file's path when it is written (a journey may name it by its language).
    explicit JourneyReport(std::function<QString()> path);

    void add(Json step);
    // A member beside the steps, in the report from its next writing on.
    void setExtra(const char* key, Json value);
    void finish();
    void fail(const QString& why);
    // Writes the report as it is now.
    void write() const;
    const Json& steps() const { return _steps; }

private:
    std::function<QString()> _path;
    Json _steps = Json::array();
    Json _extra = Json::object();
    bool _ok = false;
    QString _error;
};
// Calls seen() once, at the widget's first paint from now on: when the user first sees it.
class FirstPaintWatch final : public QObject {
public:
    FirstPaintWatch(QWidget* widget, std::function<void()> seen);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> _seen;
};
// For the JSON reports.
inline std::string text(const QString& s) { return s.toStdString(); }

// Waits until the fade of a theme change has ended: the window shows the new theme alone.
QCoro::Task<void> themeSettled();
// How many tasks the device model has queued so far.
std::uint64_t bmsRequests();
// True once the device model has run a task queued after `requests` were counted and has
// nothing left to run. Its queue is first in, first out: whatever was asked of the BMS
// before has reached it by then (or failed).
bool bmsCaughtUp(std::uint64_t requests);
// True when the file dialog, accepted now, hands over the file at path (by whatever name).
bool dialogChooses(const QFileDialog& dialog, const QString& path);
} // namespace session_robot
