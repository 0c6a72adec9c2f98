/*
 * Drives a start of the application on damaged files and records what the window and the two
 * folders show. run() is one coroutine that goes strictly in order: consents, first notice, second
 * notice, folder listings, then the connection to the simulated BMS. What each stage finds is
 * added to _report, which run() finishes last; fail() writes its reason to the same report.
 */
#include "damaged_files_journey.h"

#include <QDir>
#include <QStandardPaths>

#include "session_robot.h"
#include "thingsboard/sqlite_telemetry_store.h"
#include "view/app_with_providers.h"
#include "view/my_app.h"
#include "view/theme_provider.h"
#include "view_model/monitor_view_model.h"

using namespace session_robot;

namespace {
// Lists plain files only, sorted by name, so equal folders give equal reports. A folder that does
// not exist gives an empty array.
Json namesIn(const QString& folder)
{
    Json names = Json::array();
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
        names.push_back(text(name));
    return names;
}
} // namespace

// _folder is declared before _report, so it already holds the path when the report's file name is
// built from it; the parameter has been moved from by then.
DamagedFilesJourney::DamagedFilesJourney(QString folder)
    : _folder(std::move(folder)), _report(QDir(_folder).filePath(QStringLiteral("damaged.json")))
{
}

QCoro::Task<void> DamagedFilesJourney::run()
{
    QDir().mkpath(_folder);
    const std::function<bool()> shown = [] { return frame() != nullptr && frame()->isVisible(); };
    co_await expect(shown, "the application window");
    frame()->resize(1360, 1000);
    co_await agreeToBothConsents();
    _report.add({{"step", "consentsAskedAgain"}});

    const std::function<bool()> told = [] { return !snackText().isEmpty(); };
    co_await expect(told, "the notice of the first file set aside");
    const QString first = snackText();
    _report.add({{"step", "notice"}, {"text", text(first)}});
    co_await shootBothThemes();
    // Read and closed: the other file's notice follows.
    co_await pressWhenShown(QStringLiteral("appSnackBarClose"), "the notice's close button");
    // Both tests are needed: the bar may be blank between the notices, and the closed one may
    // still be showing. Two notices with the same text would never satisfy this wait.
    const std::function<bool()> next = [first] { return !snackText().isEmpty() && snackText() != first; };
    co_await expect(next, "the notice of the second file set aside");
    _report.add({{"step", "notice"}, {"text", text(snackText())}});

    const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    const QString databases = QDir(SqliteTelemetryStore::defaultSupportFolder())
                                  .filePath(QString::fromLatin1(SqliteTelemetryStore::kFolderName));
    _report.add({{"step", "files"},
                 {"configFolder", text(QDir::toNativeSeparators(config))},
                 {"config", namesIn(config)},
                 {"databasesFolder", text(QDir::toNativeSeparators(databases))},
                 {"databases", namesIn(databases)}});
    co_await connect();
    _report.finish();
}

void DamagedFilesJourney::fail(const QString& why)
{
    _report.fail(why);
}

QCoro::Task<void> DamagedFilesJourney::shootBothThemes()
{
    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    for (const auto& [mode, suffix] : {std::pair{ThemeMode::light, "light"}, std::pair{ThemeMode::dark, "dark"}}) {
        theme.toggleTheme(mode);
        co_await themeSettled();
        saveWindow(QDir(_folder).filePath(QStringLiteral("damaged-files-%1.png").arg(QLatin1String(suffix))));
    }
    // Leaves the window in the light theme for the steps that follow the shots.
    theme.toggleTheme(ThemeMode::light);
}

QCoro::Task<void> DamagedFilesJourney::connect()
{
    co_await connectSimulatedBms();
    _report.add({{"step", "connected"}, {"serial", text(MonitorViewModel::instance().latestData()->serial)}});
}
