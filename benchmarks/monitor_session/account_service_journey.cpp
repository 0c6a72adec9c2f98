/*
 * Plays a start-up whose account service cannot be used and records what the user panel says about
 * it. run() waits for the start-up sequence to end, awaits the backend's initialisation and turns
 * an exception into a recorded failure, then opens the panel from the header and stores its card,
 * its notice and its visible texts. Last, the window is saved once per theme. The helpers look the
 * widgets up from the application frame on each call, so a wait can poll them before they exist.
 */
#include "account_service_journey.h"

#include <QDir>
#include <QLabel>

#include "appwrite/server_service.h"
#include "session_robot.h"
#include "view/app_with_providers.h"
#include "view/main_view.h"
#include "view/my_app.h"
#include "view/startup_state.h"
#include "view/theme_provider.h"
#include "view/widgets/user_info_panel.h"

using namespace session_robot;

namespace {
MainView* startedMainView() { return frame() ? frame()->findChild<MainView*>() : nullptr; }

// A hidden panel counts as not open: the result is null both before the panel is created and while
// it exists without being visible.
UserInfoPanel* openUserPanel()
{
    UserInfoPanel* panel = frame() ? frame()->findChild<UserInfoPanel*>() : nullptr;
    return panel && panel->isVisible() ? panel : nullptr;
}

const char* cardName(UserInfoPanel::AccountCard card)
{
    switch (card) {
    case UserInfoPanel::AccountCard::offlineAccess: return "offlineAccess";
    case UserInfoPanel::AccountCard::login: return "login";
    case UserInfoPanel::AccountCard::user: return "user";
    case UserInfoPanel::AccountCard::networkError: return "networkError";
    }
    // Reached only for a value outside the cases above; without a default label the compiler can
    // warn when an enumerator is added.
    return "";
}

// Every text the panel shows, to look for what it must not show.
Json shownTexts(const UserInfoPanel& panel)
{
    Json texts = Json::array();
    for (const QLabel* label : panel.findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
            texts.push_back(text(label->text()));
    return texts;
}
} // namespace

AccountServiceJourney::AccountServiceJourney(QString folder)
    : _folder(std::move(folder)), _report(QDir(_folder).filePath(QStringLiteral("account.json")))
{
}

QCoro::Task<void> AccountServiceJourney::run()
{
    QDir().mkpath(_folder);
    const std::function<bool()> started = [] {
        MainView* view = startedMainView();
        return view && StartupState::of(*view).startupDone();
    };
    co_await expect(started, "the end of the start-up sequence");
    frame()->resize(1360, 1000);
    // Joins the start-up's first contact with the backend (or runs it again): its end is
    // what failed before.
    ServerService& server = ServerService::instance();
    // Stays false when the call throws, so the step tells a contact that failed (failure filled)
    // from one that merely returned false (failure empty).
    bool online = false;
    QString failure;
    try {
        online = co_await server.isInitialized();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    _report.add({{"step", "started"},
                 {"online", online},
                 {"endpointAllowed", server.endpointAllowed()},
                 {"failure", text(failure)}});

    co_await pressWhenShown(QStringLiteral("headerUserButton"), "the header's user button");
    const std::function<bool()> told = [] {
        UserInfoPanel* panel = openUserPanel();
        return panel && panel->serviceProblem()->isVisible();
    };
    co_await expect(told, "the user panel's account service notice");
    UserInfoPanel* panel = openUserPanel();
    _report.add({{"step", "panel"},
                 {"card", cardName(panel->accountCard())},
                 {"problem", text(panel->serviceProblem()->text())},
                 {"texts", shownTexts(*panel)}});

    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    for (const auto& [mode, suffix] : {std::pair{ThemeMode::light, "light"}, std::pair{ThemeMode::dark, "dark"}}) {
        theme.toggleTheme(mode);
        // The picture has to wait for the new theme, or it could catch the window halfway through
        // the change.
        co_await themeSettled();
        saveWindow(QDir(_folder).filePath(QStringLiteral("account-%1.png").arg(QLatin1String(suffix))));
    }
    theme.toggleTheme(ThemeMode::light);
    _report.finish();
}

void AccountServiceJourney::fail(const QString& why)
{
    _report.fail(why);
}
