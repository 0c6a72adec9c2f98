/*
 * Plays the user on the running Qt application from inside its own process: it finds widgets by
 * object name, presses them and polls for what should follow. Waits for a condition go through
 * waitUntil, which sleeps between looks so that the event loop runs on. expect turns a passed
 * limit into an exception naming the step, and the press, consent and sign-in helpers build on it.
 * Lookups return null for what is not there yet, so a wait can start early. JourneyReport gathers
 * the steps and rewrites its whole file with each one.
 */
#include "session_robot.h"

#include <stdexcept>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTextStream>

#include "appwrite/cached_access.h"
#include "appwrite/preferences_access_cache.h"
#include "generated/app_localizations.h"
#include "model/bms_model/bms_model.h"
#include "privacy/privacy_preferences.h"
#include "view/my_app.h"
#include "view/widgets/app_snack_bar.h"
#include "view_model/menu_view_model.h"
#include "view_model/monitor_view_model.h"

namespace session_robot {

// The condition is looked at before the clock, so one that already holds returns without sleeping.
// With a start at 1000 ms and a limit of 30000 the end is 31000: a look at 31020 still returns
// true if done() holds by then, and false only if it does not.
QCoro::Task<bool> waitUntil(std::function<bool()> done, Millis limit)
{
    const qint64 end = Clock::instance().steadyMs() + limit.count();
    while (!done()) {
        if (Clock::instance().steadyMs() > end)
            co_return false;
        // The sleep suspends the coroutine and gives the thread back to the event loop. A plain
        // loop here would keep the interface from ever reaching the state waited for.
        co_await sleepFor(Millis(50));
    }
    co_return true;
}

MyApp* frame()
{
    // Dialogs, menus and tooltips are top-level widgets too, so the type decides.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* app = qobject_cast<MyApp*>(widget))
            return app;
    return nullptr;
}

QWidget* visibleWidget(const QString& name)
{
    // allWidgets() promises no order, so the result is definite only while at most one visible
    // widget carries the name. Hidden widgets of the same name do not disturb it.
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->objectName() == name && widget->isVisible())
            return widget;
    return nullptr;
}

QAbstractButton* visibleButton(const QString& name)
{
    // A disabled button ignores click(), so it counts as absent here. That is how pressWhenShown
    // comes to wait until a button is enabled, not just visible.
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            if (button->objectName() == name && button->isVisible() && button->isEnabled())
                return button;
    return nullptr;
}

void saveWindow(const QString& path)
{
    MyApp* app = frame();
    // grab() renders the frame and its child widgets; a dialog that is a window of its own is not
    // in the picture. save() takes the format from the file's suffix and fails when the folder
    // does not exist.
    if (!app || !app->grab().save(path))
        throw std::runtime_error("could not write the screenshot " + path.toStdString());
}

// `what` is held as a bare pointer while the coroutine is suspended, so it has to outlive the
// wait; string literals do.
QCoro::Task<void> expect(std::function<bool()> done, const char* what, Millis limit)
{
    // Kept in a local: g++ 12 resumed a freed frame with the await inside the condition.
    const qint64 from = Clock::instance().steadyMs();
    const bool came = co_await waitUntil(std::move(done), limit);
    // The page waits' figures, to set their limit by: a web page's are the longest steps.
    if (limit > kStepLimit)
        QTextStream(stderr) << "robot: " << Clock::instance().steadyMs() - from << " ms waiting for " << what
                            << " (limit " << limit.count() << " ms)\n";
    if (!came)
        throw std::runtime_error(std::string("timed out waiting for ") + what);
}

void useLanguage(const QString& code)
{
    AppLocalizations::setActiveLanguage(code);
    // To each window, as an installed translation does: a widget passes it on to its
    // children after it has rebuilt what it owns, so no widget gets it after its parent
    // replaced it.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // The language is switched before this goes out, so that a widget rebuilding its texts in
        // answer finds the new one. sendEvent delivers before it returns, which is why the event
        // may live on the stack.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window, &change);
    }
}

void click(QAbstractButton* button, const char* what)
{
    // The check lets a caller pass the result of visibleButton() straight in and get an error that
    // names the step.
    if (!button)
        throw std::runtime_error(std::string("no button to press for ") + what);
    button->click();
}

void clickWithFocus(QAbstractButton* button, const char* what)
{
    if (!button)
        throw std::runtime_error(std::string("no button to press for ") + what);
    // click() alone leaves the focus where it was. A line edit being typed in would then get no
    // focus-out event, and whatever depends on that, such as editingFinished, would not happen.
    button->setFocus(Qt::MouseFocusReason);
    button->click();
}

QCoro::Task<void> agreeToBothConsents()
{
    for (const char* agree : {"cloudConsentAgree", "diagnosticsConsentAgree"}) {
        const QString name = QString::fromLatin1(agree);
        co_await pressWhenShown(name, agree);
        // The dialog goes once it has taken the answer; the next one may only follow then.
        const std::function<bool()> answered = [name] { return visibleButton(name) == nullptr; };
        co_await expect(answered, "the answered consent dialog to close");
    }
    // A closed dialog does not yet mean a stored answer, so both decisions must be there and the
    // preferences no longer busy.
    const std::function<bool()> stored = [] {
        const PrivacyPreferences& preferences = PrivacyPreferences::instance();
        return preferences.hasCloudUploadDecision() && preferences.hasDiagnosticsDecision() && !preferences.busy();
    };
    co_await expect(stored, "the stored consents");
}

QCoro::Task<void> connectSimulatedBms()
{
    // The order is fixed: the menu has to be initialised before a transport is selected, and the
    // device list started before there is an adapter to click. Each wait has its own message, so a
    // failure tells which stage stopped.
    MenuViewModel& menu = MenuViewModel::instance();
    if (!co_await waitUntil([&] { return menu.initialized(); }, kStepLimit))
        throw std::runtime_error("the device menu was not initialised (no upload consent?)");
    co_await menu.selectCommunicationType(MenuViewModel::kGcCan);
    co_await menu.getDevicesListStart();
    if (!co_await waitUntil([&] { return !menu.devices().empty(); }, kStepLimit))
        throw std::runtime_error("the GC CAN transport found no adapter; is vendorCanLibraryPath set?");
    // The wait above has just seen a non-empty list, so there is a front entry; whichever adapter
    // comes first is used.
    const QString key = menu.devices().entries().front().first;
    co_await menu.connectDeviceClicked(key);
    if (!co_await waitUntil([] { return MonitorViewModel::instance().latestData().has_value(); }, kStepLimit))
        throw std::runtime_error("no live data from the simulated BMS");
}

// The name comes by value and is copied into the condition, because both are used after the
// coroutine has suspended, when a caller's temporary would be gone.
QCoro::Task<void> pressWhenShown(QString name, const char* what)
{
    const std::function<bool()> ready = [name] { return visibleButton(name) != nullptr; };
    co_await expect(ready, what);
    visibleButton(name)->click();
}

void seedGuestGrant(const QString& feature) { seedGuestGrant(QStringList{feature}); }

void seedGuestGrant(const QStringList& features)
{
    // No user id makes this a guest's grant, and the current time makes it a fresh one. Only the
    // stored cache is written: nothing here makes a running application read it again, as
    // SilenceJourney::grantCharts does with restoreCache().
    const CachedAccess grant(std::nullopt, features, {QStringLiteral("ZWB")}, Clock::instance().nowUtc());
    PreferencesAccessCache().write({{"version", 1}, {"signedOut", false}, {"snapshot", grant.toJson()}});
}

QCoro::Task<void> signInThroughUserPanel(std::function<bool()> granted, const char* what)
{
    co_await pressWhenShown(QStringLiteral("headerUserButton"), "the header's user button");
    const std::function<bool()> form = [] { return visibleWidget(QStringLiteral("loginEmail")) != nullptr; };
    // The e-mail field stands for the whole form: once it is visible, the password field is filled
    // without a wait of its own.
    co_await expect(form, "the sign-in form");
    qobject_cast<QLineEdit*>(visibleWidget(QStringLiteral("loginEmail")))->setText(qEnvironmentVariable("QUORVANE_JOURNEY_EMAIL"));
    qobject_cast<QLineEdit*>(visibleWidget(QStringLiteral("loginPassword")))
        ->setText(qEnvironmentVariable("QUORVANE_JOURNEY_PASSWORD"));
    co_await pressWhenShown(QStringLiteral("loginButton"), "the login button");
    co_await pressWhenShown(QStringLiteral("dataCollectionAgree"), "the data collection notice");
    co_await pressWhenShown(QStringLiteral("resultConfirm"), "the sign-in result");
    // Both parts are needed: the right can arrive while the panel still covers the page. granted()
    // is called at every look, so it must be free to run many times.
    const std::function<bool()> closed = [granted] {
        return granted() && visibleWidget(QStringLiteral("adaptivePanel")) == nullptr;
    };
    co_await expect(closed, what);
}

FirstPaintWatch::FirstPaintWatch(QWidget* widget, std::function<void()> seen) : _seen(std::move(seen))
{
    // Installing the filter passes no ownership. The watch has to live until the first paint; if
    // it is destroyed earlier, Qt drops the filter and seen() is not called.
    widget->installEventFilter(this);
}

bool FirstPaintWatch::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Paint && _seen)
        std::exchange(_seen, {})();
    // False lets the paint go on to the widget, so seen() runs just before the widget draws, not
    // after.
    return false;
}

JourneyReport::JourneyReport(QString path) : _path([path] { return path; }) {}

JourneyReport::JourneyReport(std::function<QString()> path) : _path(std::move(path)) {}

void JourneyReport::add(Json step)
{
    _steps.push_back(std::move(step));
    write();
}

void JourneyReport::setExtra(const char* key, Json value) { _extra[key] = std::move(value); }

void JourneyReport::finish()
{
    // _ok starts as false and turns true only here, so a run that breaks off leaves a report that
    // says it did not succeed.
    _ok = true;
    write();
}

void JourneyReport::fail(const QString& why)
{
    _ok = false;
    _error = why;
    write();
}

void JourneyReport::write() const
{
    Json result = {{"ok", _ok}, {"steps", _steps}};
    if (!_error.isEmpty())
        result["error"] = text(_error);
    // Merged last, so an extra member named like one of the report's own, such as "ok", replaces
    // it.
    result.update(_extra);
    // The path is asked for at each writing. If it changes with the language, the next writing
    // goes to the new name and the file already written stays.
    QFile out(_path());
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(QByteArray::fromStdString(result.dump(2) + "\n"));
}

QString snackText()
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* bar = qobject_cast<AppSnackBar*>(widget); bar && bar->isVisible())
            return bar->message();
    return {};
}

void dismissSnack()
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* bar = qobject_cast<AppSnackBar*>(widget); bar && bar->isVisible())
            bar->dismiss();
}

QCoro::Task<void> themeSettled()
{
    // Without a frame this does not hold, so the wait then ends in a timeout instead of a null
    // access.
    const std::function<bool()> faded = [] { return frame() && !frame()->isThemeAnimating(); };
    co_await expect(faded, "the theme change's fade to end");
}

std::uint64_t bmsRequests() { return BmsModel::instance().scheduler().requestCounter(); }

bool bmsCaughtUp(std::uint64_t requests)
{
    BmsTaskScheduler& tasks = BmsModel::instance().scheduler();
    // The counter keeps an idle queue from passing too early. With 7 counted before an action, an
    // empty queue at 7 only means that the action has queued nothing yet; at 8 or more, an empty
    // and idle queue means that its task is through.
    return tasks.requestCounter() > requests && !tasks.hasPending() && !tasks.isRunning();
}

bool dialogChooses(const QFileDialog& dialog, const QString& path)
{
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.size() != 1)
        return false;
    // The file need not exist yet (a save): its folder and name say which it is.
    const QFileInfo got(chosen.front());
    const QFileInfo wanted(path);
    // Canonical folders make two spellings of one place equal: /run/a/../a/pack and /run/a/pack
    // both give the folder /run/a. The file name itself is compared exactly.
    return got.fileName() == wanted.fileName() && got.absoluteDir().canonicalPath() == wanted.absoluteDir().canonicalPath();
}
} // namespace session_robot
