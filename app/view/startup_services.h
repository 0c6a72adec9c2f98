#pragma once
// The start-up sequence's calls into the services that join the application later: the
// account backend's first contact, the control screen's firmware-offer step and the update
// prompt's scheduler. The composition root fills each in when its service exists; a call
// left empty is skipped, and the sequence says so in the developer log.
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "appwrite/version_app.h"

class MainView;

struct StartupServices {
    // ServerService::init: first contact with the backend (latest version, access refresh).
    std::function<QCoro::Task<void>()> initializeBackend;
    // ServerService::getLastVersionInfo after init.
    std::function<std::optional<VersionApp>()> lastVersionInfo;
    // Subscribes once to CtrlFirmwareFlow::firmwareOffers (offers go to the main view's firmware
    // prompt), then CtrlViewModel::init with the main view's context.
    std::function<void(MainView&)> initializeFirmwareUpdates;
    // AppUpdatePromptScheduler::request and ::resume of the main view.
    std::function<void(MainView&)> requestUpdatePrompt;
    std::function<void(MainView&)> resumeUpdatePrompt;

    static StartupServices& instance();
};
