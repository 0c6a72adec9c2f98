#pragma once
// The window at the narrowest width of each layout class (the window's own minimum for
// the mobile class, 700 for tablet, 1200 for desktop) and at the default 1360, in the
// language the program started in, in both themes, with a grant of every page, first with
// the simulated BMS connected (each page first shrunk from 1280 px in one request), then after it was disconnected: at each width the
// navigation is walked (every page reachable and visibly so: the strip's chevrons, Tab, the
// arrow keys and the wheel on the mobile strip), then every page, the user panel and the
// device panel are shown and every label, button and placeholder is checked for a cut text
// (see text_fit.h) and for a text in the other language (see text_language.h). At the
// narrowest width each view is saved in both themes (without a BMS with "-noBms" in the
// name). Then the other language is chosen while the program runs, and every page and both
// panels are checked once more at the default width. Every step is one JSON object in
// <folder>/widths-<language>.json; the journey fails at its end, naming every cut text and
// every text in the other language with its view, width and language.
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "session_robot.h"

class WidthsJourney {
public:
    explicit WidthsJourney(QString folder);

    // A guest's grant of every feature: every page without a sign-in.
    static void seedCachedGrant();
    QCoro::Task<void> run();
    void fail(const QString& why);

private:
    // Resizes the window and walks the navigation; the width the window took.
    QCoro::Task<int> resizeTo(int width);
    // Asks the window for the width; it takes no less than its minimum.
    QCoro::Task<void> narrowTo(int width);
    QCoro::Task<void> walkStrip(int width);
    // Every page from 1280 px to the narrowest width by a single request.
    QCoro::Task<void> shrinkEachPageInOneStep();
    // Every width but the narrowest (or every one), each in both themes: pages and panels.
    QCoro::Task<void> visitWidths(bool withNarrowest);
    // stepName: "page" and "panel", or after the language changed at run time "switchedPage"
    // and "switchedPanel".
    QCoro::Task<void> visitPages(int width, bool screenshots, const char* theme, const char* stepName = "page");
    QCoro::Task<void> visitPanel(const char* button, const char* view, int width, bool screenshots, const char* theme,
                                 const char* stepName = "panel");
    // Checks the window and reports the view's step with what is cut.
    // Tab through the configuration page's buttons and fields, checking after each.
    QCoro::Task<void> tabThroughConfig(int width, const char* theme);
    void check(const QString& view, int width, Json step);
    QCoro::Task<void> settle();
    // "" while the BMS is connected, else "-noBms": for the screenshots' names.
    QString stateSuffix() const;

    QString _folder;
    QString _language;
    session_robot::JourneyReport _report;
    QStringList _cutLines;
    QStringList _foreignLines; // each text once, with the view it was first seen on
    QString _state = QStringLiteral("connected");
};
