#pragma once
// The keyboard and narrow-window journey, played on the real application from a clean
// profile: the consent dialogs answered from the keyboard (Tab, the focus ring, Enter on
// the default and on a focused action), the privacy-policy notice over the dialog, the
// header and navigation walked with Tab, a live theme change read off the icons, and the
// device panel at 400, 900 and 1600 px wide, opened by Return on the header's connection
// button, resized while open and reopened; then,
// with the simulated BMS connected, Tab walked through the Control, Monitor, Chart and
// Battery Write pages (each stop after the last in reading order) and Return pressed on a
// focused Confirm.
// Every step is one JSON object in <folder>/keyboard.json (rewritten after each step);
// screenshots in both themes land beside it.
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "session_robot.h"

class QWidget;

class KeyboardJourney {
public:
    explicit KeyboardJourney(QString folder);

    // A guest's grant of every feature: every page without a sign-in.
    static void seedCachedGrant();

    QCoro::Task<void> run();
    void fail(const QString& why);

private:
    QCoro::Task<void> answerCloudConsent();
    QCoro::Task<void> answerDiagnosticsConsent();
    QCoro::Task<void> walkTheHeader();
    QCoro::Task<void> changeTheme();
    QCoro::Task<void> devicePanelAt(int width);
    QCoro::Task<void> resizeTheOpenPanel();
    QCoro::Task<void> openPanel();
    QCoro::Task<void> closePanel();
    QCoro::Task<void> pagesInReadingOrder();
    QCoro::Task<void> returnOnConfirm();

    // Presses Tab (or Shift+Tab) and tells where the focus went and whether the ring shows it.
    QCoro::Task<Json> tab(bool back = false);
    // Saves the window in the light and the dark theme under <name>-light/-dark.png.
    QCoro::Task<Json> bothThemes(const QString& name);
    void report(Json step);

    QString _folder;
    session_robot::JourneyReport _report;
};
