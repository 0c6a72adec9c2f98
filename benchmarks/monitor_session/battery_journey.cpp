/*
 * Drives the battery pages of the running application and sets what they show beside what the
 * simulated BMS holds. run() takes the consents, the connection, the information page and the
 * write page in a fixed order, each stage starting from the state the one before it left. The
 * stages wait on conditions over widgets and models, act, and record JSON steps. The simulator's
 * state is shared by reference: the journey reads its expected values there and changes it to
 * stand for another pack.
 */
#include "battery_journey.h"

#include <stdexcept>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTextStream>

#include "core/clock.h"
#include "core/json.h"
#include "core/key_value_store.h"
#include "fake_vendor_can_device.h"
#include "session_robot.h"
#include "view/app_with_providers.h"
#include "view/my_app.h"
#include "view/pages/battery_info/battery_info_tile.h"
#include "view/pages/battery_info_view.h"
#include "view/pages/battery_info_write_view.h"
#include "view/theme_provider.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_pill.h"
#include "view/widgets/app_section_header.h"
#include "view_model/battery_info_write_view_model.h"
#include "view_model/menu_view_model.h"

using namespace session_robot;

namespace {

// Null until the frame exists and holds a widget of type T. Hidden widgets are found too, which is
// why the waits test isVisible() themselves.
template<typename T>
T* findIn()
{
    MyApp* app = frame();
    return app ? app->findChild<T*>() : nullptr;
}

// Types the text into whichever widget has the keyboard focus, key by key, as a keyboard
// or a hand-held scanner does; Enter at the end when asked.
void typeIntoFocus(const QString& keys, bool enter)
{
    for (const QChar c : keys) {
        // Asked again for each key, since a key may move the focus; the rest of the text then goes
        // to the new widget, as it would from a real keyboard.
        QWidget* target = QApplication::focusWidget();
        if (!target)
            throw std::runtime_error("no widget has the keyboard focus");
        // Key code 0 is enough here: a line edit inserts the text the event carries, so letters,
        // digits and punctuation all take the same path.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    }
    if (enter) {
        QWidget* target = QApplication::focusWidget();
        // Enter does need its key code, because a line edit recognises it by Qt::Key_Return and
        // not by the text.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    }
}

// A reference to the live state: each call sees what the application has written meanwhile, and
// writeTwoPacks() alters the BMS through it.
SimBmsState& simulated() { return FakeVendorCanDevice::instance().simulator().state(); }

// A copy of the six texts as they are now; taken before and after a write, it shows what the write
// changed.
Json simTexts()
{
    const SimBatteryTexts& t = simulated().batteryTexts;
    return {{"bmsModel", t.bmsModel},           {"manufacturer", t.manufacturer},
            {"batteryModel", t.batteryModel},   {"productionTime", t.productionTime},
            {"productionLotNumber", t.productionLotNumber}, {"batterySerial", t.batterySerial}};
}

// Two forms of rule: a pattern with a group around the wanted part, or, after "js:", an expression
// over input. On the label of pack 1 the date pattern captures 20251101, the lot pattern L25-01
// and the serial expression QVP-001. The manufacturer expression takes the second part between
// semicolons and cuts its first four characters, "MFR:".
const std::pair<BatteryInfoWriteField, const char*> kRules[] = {
    {BatteryInfoWriteField::bmsModel, "BMS:([^;]+)"},
    {BatteryInfoWriteField::manufacturer, "js:input.split(';')[1].slice(4)"},
    {BatteryInfoWriteField::batteryModel, "MODEL:([\\w.-]+)"},
    {BatteryInfoWriteField::productionTime, "DATE:(\\d{8})"},
    {BatteryInfoWriteField::productionLotNumber, "LOT:([^;]+)"},
    {BatteryInfoWriteField::batterySerial, "js:input.match(/SN:([^;]+)/)[1]"},
};
} // namespace

BatteryJourney::BatteryJourney(QString folder)
    : _folder(std::move(folder)), _report(QDir(_folder).filePath(QStringLiteral("battery.json")))
{
    // Done in the body because _shots is declared after _report and is not yet initialised when
    // _report is constructed. The empty list is set at once, so the entry does not depend on a
    // first picture.
    _report.setExtra("screenshots", _shots);
}

// Each %1 takes the same number: pack 2 gets the date 20251102, the lot L25-02 and the serial
// QVP-002. The date keeps its eight digits for packs 1 to 9 only.
QString BatteryJourney::packLabel(int pack)
{
    return QStringLiteral("BMS:QV-BMS-S%1;MFR:QuorvanePacks;MODEL:QV-48V-R%1;DATE:2025110%1;LOT:L25-0%1;SN:QVP-00%1")
        .arg(pack);
}

void BatteryJourney::seedCachedGrant()
{
    seedGuestGrant(QStringLiteral("battery_info.write"));
}

QCoro::Task<void> BatteryJourney::run()
{
    QDir().mkpath(_folder);
    const std::function<bool()> shown = [] { return frame() != nullptr && frame()->isVisible(); };
    co_await expect(shown, "the application window");
    frame()->resize(1360, 1000);
    // Keys go to the active window, as on a station where the application is in front.
    frame()->activateWindow();
    // Sets Qt's own notion of the active window, on which focusWidget() depends; activateWindow()
    // only asks the window system, which may answer late or not at all.
    QApplication::setActiveWindow(frame());
    co_await agreeToConsents();
    co_await connect();
    co_await readBatteryInformation();
    co_await writeTwoPacks();
    _report.finish();
}

void BatteryJourney::fail(const QString& why)
{
    _report.fail(why);
}

QCoro::Task<void> BatteryJourney::agreeToConsents()
{
    co_await agreeToBothConsents();
    // connect() works on this same menu, so the stage does not end before the menu is prepared.
    MenuViewModel& menu = MenuViewModel::instance();
    const std::function<bool()> prepared = [&menu] { return menu.initialized(); };
    co_await expect(prepared, "the prepared device menu");
}

QCoro::Task<void> BatteryJourney::connect()
{
    // Goes through the menu's view model and not its buttons: communication type, device search,
    // then the first device listed.
    MenuViewModel& menu = MenuViewModel::instance();
    co_await menu.selectCommunicationType(MenuViewModel::kGcCan);
    co_await menu.getDevicesListStart();
    const std::function<bool()> listed = [&menu] { return !menu.devices().empty(); };
    co_await expect(listed, "the simulated BMS's adapter");
    // front() needs the non-empty list the wait above has seen. The first entry is taken whatever
    // it is called, as the simulated adapter is the one expected.
    const QString key = menu.devices().entries().front().first;
    co_await menu.connectDeviceClicked(key);
    const std::function<bool()> writable = [] { return visibleButton(QStringLiteral("navItem_batteryWrite")) != nullptr; };
    co_await expect(writable, "the battery write page in the navigation (the cached grant)");
    report({{"step", "connected"}, {"key", text(key)}});
}

QCoro::Task<void> BatteryJourney::readBatteryInformation()
{
    co_await pressWhenShown(QStringLiteral("navItem_batteryInfo"), "the battery information page");
    const SimBmsState& sim = simulated();
    const QString bmsModel = QString::fromStdString(sim.batteryTexts.bmsModel);
    // Two sections have to be filled before the page is recorded: the model number must equal the
    // simulator's, and the cycle count must have left its "-" placeholder. The model number alone
    // could pass with the usage values still to come.
    const std::function<bool()> filled = [bmsModel] {
        BatteryInfoView* view = findIn<BatteryInfoView>();
        return view && view->isVisible() && !view->isShowingLoadingState() &&
            view->valueOf(BatteryInfoSection::deviceAndIdentity, QStringLiteral("BMS Model Number")) == bmsModel &&
            view->valueOf(BatteryInfoSection::usageAndHealth, QStringLiteral("Cycle Count")) != QLatin1String("-");
    };
    co_await expect(filled, "the battery information of the simulated BMS");
    BatteryInfoView* view = findIn<BatteryInfoView>();
    Json sections = Json::object();
    const std::pair<BatteryInfoSection, const char*> names[] = {{BatteryInfoSection::deviceAndIdentity, "identity"},
                                                                {BatteryInfoSection::usageAndHealth, "usage"},
                                                                {BatteryInfoSection::packSpecifications, "pack"}};
    for (auto [section, name] : names) {
        Json rows = Json::object();
        // Rows are keyed by their label, so of two tiles with the same label in one section the
        // later one would remain.
        for (const auto* tile : view->tiles(section))
            rows[text(tile->label())] = text(tile->value());
        sections[name] = rows;
        // For the section "usage" this adds usageCount and usageTitle beside the rows stored under
        // usage.
        sections[std::string(name) + "Count"] = text(view->countPill(section)->text());
        sections[std::string(name) + "Title"] = text(view->sectionHeader(section)->titleLabel()->text());
    }
    Json step = {{"step", "batteryInformation"}, {"sections", sections}};
    report(step);
    co_await shootBothThemes("battery-info");
}

QCoro::Task<void> BatteryJourney::writeTwoPacks()
{
    co_await pressWhenShown(QStringLiteral("navItem_batteryWrite"), "the battery write page");
    // The focus is part of the condition because the scans below are typed into whichever widget
    // has it.
    const std::function<bool()> open = [] {
        BatteryInfoWriteView* view = findIn<BatteryInfoWriteView>();
        return view && view->isVisible() && !view->isShowingLoadingState() &&
            QApplication::focusWidget() == view->scanInput();
    };
    co_await expect(open, "the battery write page with the focus in its scan input");
    // The view and its model are used across all the waits below, so the write page has to stay in
    // place until this method ends.
    BatteryInfoWriteView* view = findIn<BatteryInfoWriteView>();
    BatteryInfoWriteViewModel& model = view->model();

    // What the BMS holds, written back as it was read: the station takes the simulated
    // BMS's own values without an edit.
    const std::function<bool()> prefilled = [view] {
        // The manufacturer stands for all six inputs; the enabled button adds that the page lets a
        // write begin.
        return view->writeButton()->isEnabled()
            && view->valueInput(BatteryInfoWriteField::manufacturer)->text()
            == QString::fromStdString(simulated().batteryTexts.manufacturer);
    };
    co_await expect(prefilled, "the values read from the BMS in the inputs, ready to write");
    Json shown = Json::object();
    for (const auto& [field, rule] : kRules)
        shown[text(batteryInfoWriteFieldName(field))] = text(view->valueInput(field)->text());
    // Taken before the click, as the write may change these texts.
    const Json before = simTexts();
    click(view->writeButton(), "the write button");
    // Ended when it is in the batch, or refused before it began.
    const std::function<bool()> asRead = [&model] {
        // Not being busy is also true just after the click, before the write has begun; a history
        // entry or the failed status is needed to tell that it has ended.
        return !model.isBusy()
            && (!model.history().isEmpty() || model.status() == BatteryInfoWriteStatus::failed);
    };
    co_await expect(asRead, "the write of the values as read");
    report({{"step", "writtenAsRead"},
            {"shown", shown},
            {"simulatorBefore", before},
            {"status", text(view->statusText()->text())},
            {"succeeded", !model.history().isEmpty() && model.history().front().succeeded},
            {"simulator", simTexts()}});

    // The rules, typed into their inputs.
    click(view->rulesToggle(), "the rules card");
    // The inputs take the focus, and the typing, only once they are shown.
    const std::function<bool()> unfolded = [view] { return view->rulesBody()->isVisible(); };
    co_await expect(unfolded, "the rules card's inputs");
    for (const auto& [field, rule] : kRules) {
        QLineEdit* input = view->ruleInput(field);
        input->setFocus();
        // With everything selected, the first key typed replaces whatever rule the input held;
        // otherwise the new rule would be mixed with the old one.
        input->selectAll();
        typeIntoFocus(QString::fromLatin1(rule), false);
    }
    // The click toggles the switch, so it is made only when automatic writing is off; on a profile
    // that has it on already, a click would turn it off.
    if (!model.autoWrite())
        click(view->autoWriteSwitch(), "the automatic write switch");
    view->scanInput()->setFocus();
    // The rules are stored once the typing settled.
    const std::function<bool()> stored = [] {
        const Json json = parseJsonOrDiscard(
            KeyValueStore::instance().getString(BatteryInfoWriteViewModel::kRulesKey).value_or(QString()));
        // An absent key, and text that does not parse to an object, count as not stored yet.
        if (!json.is_object())
            return false;
        // All six rules must match to the letter. A missing field reads as an empty string, which
        // equals none of them.
        for (const auto& [field, rule] : kRules)
            if (json.value(toStd(batteryInfoWriteFieldName(field)), std::string()) != rule)
                return false;
        return true;
    };
    co_await expect(stored, "the typed rules in the preferences");
    report({{"step", "rules"},
            {"stored", text(KeyValueStore::instance().getString(BatteryInfoWriteViewModel::kRulesKey).value_or(QString()))},
            {"autoWrite", model.autoWrite()}});

    for (int pack = 1; pack <= 2; ++pack) {
        if (pack == 2)
            simulated().serialNumber += 1; // the next pack on the station: another BMS answers
        // The operator scans once the page shows the pack's BMS.
        const QString serial = QString::fromStdString(simulated().serialPrefix) + QStringLiteral("-") +
            QString::number(simulated().serialNumber);
        // The page must show prefix, hyphen and number. After the serial was raised for pack 2, it
        // shows the old one until it has noticed the new BMS, and a scan typed then would meet the
        // page of the pack before.
        const std::function<bool()> shown = [view, serial] { return view->deviceSerial()->text() == serial; };
        co_await expect(shown, "the pack's serial on the page");
        const bool focused = QApplication::focusWidget() == view->scanInput();
        // The write is recognised by the history growing past this count, so an entry of an
        // earlier write cannot end the wait. If the unedited write left one entry, pack 1 waits
        // for a second and pack 2 for a third.
        const int before = model.history().size();
        typeIntoFocus(packLabel(pack), true);
        const std::function<bool()> written = [&model, before] {
            return model.history().size() > before && !model.isBusy();
        };
        co_await expect(written, "the write of the scanned pack");
        // The page takes the write's outcome at its next refresh.
        const std::function<bool()> listed = [view, &model] {
            // The history is read off the row widgets below, so their number has to match the
            // model's entries with no refresh still due.
            return !view->refreshPending() && view->historyRows().size() == model.history().size();
        };
        co_await expect(listed, "the batch list to show the write");
        Json history = Json::array();
        for (const auto& row : view->historyRows())
            history.push_back({{"serial", text(row.title->text())},
                               {"scan", text(row.subtitle->text())},
                               {"time", text(row.time->text())},
                               {"succeeded", row.succeeded}});
        // These values come from the model and the "simulator" entry from the BMS; side by side in
        // the step they show whether what was scanned is what was written.
        Json values = Json::object();
        for (const auto& [field, rule] : kRules)
            values[text(batteryInfoWriteFieldName(field))] = text(model.valueFor(field));
        report({{"step", "pack"},
                {"pack", pack},
                {"focusedBeforeScan", focused},
                {"deviceSerial", text(view->deviceSerial()->text())},
                {"status", text(view->statusText()->text())},
                {"scanInputAfter", text(view->scanInput()->text())},
                {"focusedAfter", QApplication::focusWidget() == view->scanInput()},
                {"values", values},
                {"simulator", simTexts()},
                {"history", history},
                {"historyCount", text(view->historyPill()->text())}});
    }
    // The rules card folded away, so that the batch list is in the picture.
    click(view->rulesToggle(), "the rules card");
    co_await shootBothThemes("battery-write");
}

// Saves one picture per theme, for example battery-info-light.png and battery-info-dark.png, and
// switches back to the light theme at the end.
QCoro::Task<void> BatteryJourney::shootBothThemes(const char* name)
{
    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    const std::pair<ThemeMode, const char*> modes[] = {{ThemeMode::light, "light"}, {ThemeMode::dark, "dark"}};
    for (auto [mode, suffix] : modes) {
        theme.toggleTheme(mode);
        co_await themeSettled();
        const QString file = QStringLiteral("%1-%2.png").arg(QString::fromLatin1(name), QString::fromLatin1(suffix));
        saveWindow(QDir(_folder).filePath(file));
        _shots.push_back(text(file));
        // Handed over again after each picture, so that the report's list keeps up with the files
        // even if a later stage fails.
        _report.setExtra("screenshots", _shots);
    }
    theme.toggleTheme(ThemeMode::light);
}

void BatteryJourney::report(Json step)
{
    // Printed before the move below, after which the step's content is gone.
    QTextStream(stderr) << "battery journey step: " << QString::fromStdString(step.dump()) << "\n";
    _report.add(std::move(step));
}
