/*
 * Drives the running application's window through a fixed sequence of coroutine steps and records
 * what the widgets show after each one. Every step presses a control, waits on a condition polled
 * from the widgets or the device menu's model, then takes a snapshot as JSON and passes it to the
 * shared report. The steps build on one another: the consents come before the device panel can be
 * used, and the panel opened for the first search stays in use for the later searches and the
 * heading check. A condition that must hold goes through expect, while a search's outcome goes
 * through waitUntil, so that a search that hangs is still recorded.
 */
#include "first_use_journey.h"

#include <stdexcept>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTextStream>

#include "generated/app_localizations.h"
#include "privacy/privacy_preferences.h"
#include "session_robot.h"
#include "view/app_with_providers.h"
#include "view/header_view.h"
#include "view/main_view.h"
#include "view/my_app.h"
#include "view/startup_state.h"
#include "view/theme_provider.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_empty_state.h"
#include "view/widgets/app_icon_badge.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/device_card.h"
#include "view/widgets/header_connection_button.h"
#include "view_model/menu_view_model.h"

using namespace session_robot;

namespace {

AppEmptyState* emptyState()
{
    // The cast of a null widget is null too, so callers get null both when nothing is shown and
    // when the name belongs to another type.
    QWidget* widget = visibleWidget(QStringLiteral("deviceListEmptyState"));
    return qobject_cast<AppEmptyState*>(widget);
}

int visibleDeviceCards()
{
    int cards = 0;
    // Hidden cards are skipped: a card that exists but is not yet laid out does not count as an
    // outcome.
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* card = qobject_cast<DeviceCard*>(widget); card && card->isVisible())
            ++cards;
    return cards;
}

// The panel shows a search's outcome: its empty state or cards, each of which a layout shows
// at the turn of the event loop after the panel made it.
bool outcomeShown() { return emptyState() != nullptr || visibleDeviceCards() > 0; }

// What the device panel shows of the selected transport's search.
Json panelState()
{
    const MenuViewModel& menu = MenuViewModel::instance();
    // Made an array explicitly, so that a search without devices is written as [] and not as null.
    Json listed = Json::array();
    for (const auto& [key, device] : menu.devices())
        listed.push_back(text(key));
    // Null once cards have replaced the empty state; the text then reads as an empty string and
    // the spinner as false.
    AppEmptyState* empty = emptyState();
    return {{"transport", text(menu.communicationType().value_or(QString()))},
            {"discovering", menu.discovering()},
            {"listed", listed},
            {"cards", visibleDeviceCards()},
            {"emptyState", empty ? text(empty->messageLabel()->text()) : std::string()},
            {"spinner", empty && empty->badge()->isSpinning()}};
}

// Ink of a line of Chinese heading text drawn in a font at a weight.
int inkOf(QFont font, QFont::Weight weight)
{
    QImage image(400, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels are read back from the image.
        QPainter painter(&image);
        // The font is a copy, so size and weight change here without touching the caller's. A
        // fixed pixel size makes counts at two weights comparable.
        font.setPixelSize(28);
        font.setWeight(weight);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("设备与身份 可用设备"));
    }
    // A pixel counts when its grey is below 128: 127 is ink, 128 is background, so faint
    // antialiased edges drop out. The count cannot exceed 400 x 60 = 24000.
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += qGray(image.pixel(x, y)) < 128;
    return inked;
}

// How the fallbacks of the font of the panel's "Available devices" heading draw Chinese
// glyphs at the heading's weight, against the regular weight.
Json chineseHeadingWeight()
{
    AppElidedLabel* heading = nullptr;
    // The heading is found by its displayed text, so this pair has to match the panel's own
    // wording in both languages, or the check throws.
    const QString title = tr2("Available devices", "可用设备");
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* label = qobject_cast<AppElidedLabel*>(widget); label && label->isVisible() && label->text() == title)
            heading = label;
    if (!heading)
        throw std::runtime_error("the device list heading is missing");
    // Bold labels draw at DemiBold: the weight a one-weight font does not embolden.
    QFont font = heading->font();
    // Set before the raw font is resolved, so that the reported family and style are those picked
    // for this weight.
    font.setWeight(QFont::DemiBold);
    const QRawFont raw = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
    const int regular = inkOf(font, QFont::Normal);
    // The ratio compares ink at both weights: 1200 dark pixels against 1000 gives 1.2, while 1.0
    // means the heading gets no more ink than regular text. Without any regular ink it is 0.0
    // rather than a division by zero.
    return {{"headingWeight", int(font.weight())},
            {"chineseFamily", text(raw.familyName())},
            {"chineseStyle", text(raw.styleName())},
            {"chineseBoldInkRatio", regular > 0 ? double(inkOf(font, font.weight())) / regular : 0.0}};
}
} // namespace

// The report's path is built from the member, since the parameter has already been moved from;
// this relies on _folder being declared before _report.
FirstUseJourney::FirstUseJourney(QString folder)
    : _folder(std::move(folder)), _report(QDir(_folder).filePath(QStringLiteral("firstuse.json")))
{
}

QCoro::Task<void> FirstUseJourney::run()
{
    QDir().mkpath(_folder);
    const std::function<bool()> shown = [] { return frame() != nullptr && frame()->isVisible(); };
    co_await expect(shown, "the application window");
    frame()->resize(1360, 1000);
    report({{"step", "window"}, {"language", AppLocalizations::current().isChinese() ? "zh" : "en"}});
    co_await agreeToBothConsents();

    HeaderView* header = frame()->findChild<HeaderView*>();
    click(header ? header->connectionButton() : nullptr, "the header's connection button");
    const std::function<bool()> open = [] { return visibleButton(QStringLiteral("commTypeChip_GC_CAN")) != nullptr; };
    co_await expect(open, "the device panel with its transport chips");
    co_await searchWith("GC_CAN", "gcCan");
    // Repeats the search on the transport the step before selected, so it has to come before the
    // switch to BLE.
    co_await searchAgain("gcCanAgain");
    co_await searchWith("BLE", "ble");
    co_await headingsInBothThemes();
    _report.finish();
}

void FirstUseJourney::fail(const QString& why)
{
    _report.fail(why);
}

QCoro::Task<void> FirstUseJourney::agreeToBothConsents()
{
    // The qualification matters: the bare name would find this method first and call it without
    // end.
    co_await session_robot::agreeToBothConsents();
    const std::function<bool()> prepared = [] { return MenuViewModel::instance().initialized(); };
    co_await expect(prepared, "the device menu");
    // The start-up sequence goes on only after the consents' outcome is told (a failure
    // note shows before it ends): once it has ended, the snack bars are all that will come.
    const std::function<bool()> started = [] {
        MainView* view = frame()->findChild<MainView*>();
        return view && StartupState::of(*view).startupDone();
    };
    co_await expect(started, "the end of the start-up sequence");
    const PrivacyPreferences& preferences = PrivacyPreferences::instance();
    report({{"step", "consentsStored"},
            {"cloudUpload", preferences.cloudUploadEnabled()},
            {"diagnostics", preferences.diagnosticsEnabled()}});
}

QCoro::Task<void> FirstUseJourney::searchWith(const char* transport, const char* step)
{
    const QString chip = QStringLiteral("commTypeChip_") + QString::fromLatin1(transport);
    co_await pressWhenShown(chip, transport);
    const QString key = QString::fromLatin1(transport);
    // Requiring the transport to match keeps the idle state of the previous one from ending the
    // wait: after GC_CAN, a press on BLE is not taken as finished while the menu still names
    // GC_CAN.
    const std::function<bool()> ended = [key] {
        const MenuViewModel& menu = MenuViewModel::instance();
        return menu.communicationType() == key && !menu.changing() && !menu.discovering();
    };
    // A search that never ends is the fault looked for: the step says so instead of failing.
    const bool came = co_await waitUntil(ended, kStepLimit);
    const std::function<bool()> shown = outcomeShown;
    // The result is dropped on purpose: if neither cards nor an empty state appear in time, the
    // state is reported as it stands.
    [[maybe_unused]] const bool told = co_await waitUntil(shown, kStepLimit);
    Json state = panelState();
    state["step"] = step;
    state["searchEnded"] = came;
    report(std::move(state));
    co_await sleepFor(Millis(300));  // for the picture: the panel laid out and painted
    saveWindow(QDir(_folder).filePath(QStringLiteral("%1.png").arg(QString::fromLatin1(step))));
}

QCoro::Task<void> FirstUseJourney::searchAgain(const char* step)
{
    co_await pressWhenShown(QStringLiteral("searchAgainButton"), "Search again");
    const std::function<bool()> ended = [] {
        const MenuViewModel& menu = MenuViewModel::instance();
        return !menu.changing() && !menu.discovering();
    };
    const bool came = co_await waitUntil(ended, kStepLimit);
    const std::function<bool()> shown = outcomeShown;
    [[maybe_unused]] const bool told = co_await waitUntil(shown, kStepLimit);
    Json state = panelState();
    state["step"] = step;
    state["searchEnded"] = came;
    report(std::move(state));
}

QCoro::Task<void> FirstUseJourney::headingsInBothThemes()
{
    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    const QString language = AppLocalizations::current().isChinese() ? QStringLiteral("zh") : QStringLiteral("en");
    // Dark comes last and stays on afterwards. The weight measurement below is unaffected, as it
    // draws black on white in its own image.
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        theme.toggleTheme(mode);
        // The picture is taken only after the theme has settled, so that it does not mix both
        // themes.
        co_await themeSettled();
        const QString name = mode == ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark");
        saveWindow(QDir(_folder).filePath(QStringLiteral("headings-%1-%2.png").arg(language, name)));
    }
    Json step = chineseHeadingWeight();
    step["step"] = "headings";
    step["fontFamilies"] = Json::array();
    for (const QString& family : QApplication::font().families())
        step["fontFamilies"].push_back(text(family));
    report(std::move(step));
}

void FirstUseJourney::report(Json step)
{
    Json snackBars = Json::array();
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* bar = qobject_cast<AppSnackBar*>(widget); bar && bar->isVisible())
            snackBars.push_back(text(bar->message()));
    step["snackBars"] = snackBars;
    // Printed before the step is moved into the report on the next line, which leaves it unusable
    // here.
    QTextStream(stderr) << "first-use step: " << QString::fromStdString(step.dump()) << "\n";
    _report.add(std::move(step));
}
