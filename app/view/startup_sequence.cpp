#include "view/startup_sequence.h"

#include <QDebug>
#include <QPointer>

#include "appwrite/user_permissions.h"
#include "core/deployment_settings.h"
#include "core/fire_and_forget.h"
#include "core/set_aside_files.h"
#include "generated/app_localizations.h"
#include "privacy/privacy_preferences.h"
#include "view/app_version_check.h"
#include "view/main_view.h"
#include "view/privacy_consent_dialogs.h"
#include "view/set_aside_files_notice.h"
#include "view/startup_services.h"
#include "view/startup_state.h"
#include "view/widgets/app_snack_bar.h"
#include "view_model/menu_view_model.h"

namespace {
// The backend's first contact and the version check; runs beside the sequence and never
// reaches the user.
QCoro::Task<void> initializeService(QPointer<MainView> view)
{
    try {
        StartupServices& services = StartupServices::instance();
        if (!services.initializeBackend) {
            qDebug().noquote() << "Start-up: no backend service in this build; version check skipped";
            co_return;
        }
        co_await services.initializeBackend();
        if (!view)
            co_return;
        const QString runningVersion = AppVersionCheck::runningVersion();
        const QString runningBuild = AppVersionCheck::runningBuildNumber();
        const std::optional<VersionApp> latest =
            services.lastVersionInfo ? services.lastVersionInfo() : std::nullopt;
        if (!view || !latest)
            co_return;
        StartupState::of(*view).setLatestVersion(*latest);
        if (AppVersionCheck::requestsPrompt(*latest, runningVersion, runningBuild) && services.requestUpdatePrompt)
            services.requestUpdatePrompt(*view);
    } catch (const std::exception& error) {
        qDebug().noquote() << "App service initialization/update check failed: " + QString::fromUtf8(error.what());
    }
}

// A deployment settings file that was there but not read is told once after the start:
// what it would have set (the vendor CAN library path, the services) now fails elsewhere.
void noteUnreadDeploymentSettings()
{
    static const DeploymentSettings* noted = nullptr; // once per settings, not per main view
    const DeploymentSettings& settings = DeploymentSettings::instance();
    if (noted == &settings || !settings.unreadFile())
        return;
    noted = &settings;
    const DeploymentSettings::UnreadFile& file = *settings.unreadFile();
    QString cause;
    switch (file.why) {
    case DeploymentSettings::UnreadFile::Why::unreadable:
        cause = tr2("it cannot be read (%1)", "无法读取（%1）").arg(file.systemReason);
        break;
    case DeploymentSettings::UnreadFile::Why::tooLarge:
        cause = tr2("it is larger than 1 MiB", "文件大于 1 MiB");
        break;
    case DeploymentSettings::UnreadFile::Why::notJsonObject:
        cause = tr2("it is not a JSON object", "文件不是 JSON 对象");
        break;
    }
    SetAsideFiles::instance().leftInPlace(file.path, SetAsideFile::Reason::settingsNotRead, cause);
}

QCoro::Task<void> startupSequence(QPointer<MainView> view)
{
    PrivacyPreferences* preferences = &view->preferences();
    try {
        // 1. Consents as stored; the telemetry service and diagnostics follow them.
        co_await preferences->initialize();
        if (!view)
            co_return;
        // 2.-3. Ask for the decisions that are missing, upload first.
        bool justDeclined = false;
        if (!preferences->hasCloudUploadDecision()) {
            const bool agreed = co_await showCloudConsentDialog(view, preferences);
            if (!view)
                co_return;
            justDeclined = !agreed;
        }
        if (!preferences->hasDiagnosticsDecision()) {
            co_await showDiagnosticsConsentDialog(view, preferences);
            if (!view)
                co_return;
        }
        // 4. The cached permissions of whichever user they belong to.
        co_await view->permissions().restoreCache();
        if (!view)
            co_return;
        // 5. The backend and the version check, not awaited.
        fireAndForget(initializeService(view), "startup.initializeService");
        // 6. The device menu (nothing happens without consent).
        view->menu().init();
        // 7. The control screen's firmware offers.
        StartupServices& services = StartupServices::instance();
        if (services.initializeFirmwareUpdates)
            services.initializeFirmwareUpdates(*view);
        else
            qDebug().noquote() << "Start-up: no control screen model in this build; firmware offers skipped";
        // 8. Start-up is done: a link that came early is handled now, and the files set
        // aside are told (after the link's warning, if it has one).
        StartupState& state = StartupState::of(*view);
        state.setStartupDone();
        if (const std::optional<AppLaunchLink> link = state.takePendingLink()) {
            if (justDeclined)
                showAppSnackBar(view, tr2("BMS data upload: No consent; connection unavailable",
                                          "BMS 数据上传：未同意，无法连接 BMS"),
                                AppFeedbackTone::warning);
            else
                state.onAppLink(*link);
        }
        noteUnreadDeploymentSettings();
        SetAsideFilesNotice::of(*view).startTelling();
        // 9. The update prompt may show from now on.
        if (services.resumeUpdatePrompt)
            services.resumeUpdatePrompt(*view);
    } catch (const std::exception& error) {
        qWarning().noquote() << "Start-up sequence failed:" << error.what();
        if (view) {
            showPrivacySettingsFailure(view, error);
            noteUnreadDeploymentSettings();
            SetAsideFilesNotice::of(*view).startTelling();
        }
    }
}
} // namespace

void runStartupSequence(MainView& mainView)
{
    fireAndForget(startupSequence(QPointer<MainView>(&mainView)), "startup sequence");
}
