/*
 * Holds launch links back until start-up is done, then opens the device panel for each as it
 * arrives. The constructor subscribes to the link service and takes over the link waiting there.
 * setStartupDone() only flips the flag: a link that waited must be fetched with takePendingLink()
 * and passed to onAppLink() again. attach() has to come before of(), which otherwise throws
 * std::logic_error.
 */
#include "view/startup_state.h"

#include <stdexcept>

#include "core/fire_and_forget.h"
#include "deep_link/app_link_service.h"
#include "view/main_view.h"

StartupState& StartupState::attach(MainView& view, AppLinkService& links)
{
    if (auto* state = view.findChild<StartupState*>(QString(), Qt::FindDirectChildrenOnly))
        return *state;
    return *new StartupState(view, links);
}

StartupState& StartupState::of(MainView& view)
{
    if (auto* state = view.findChild<StartupState*>(QString(), Qt::FindDirectChildrenOnly))
        return *state;
    throw std::logic_error("the main view runs no start-up sequence");
}

StartupState::StartupState(MainView& view, AppLinkService& links) : QObject(&view), _view(view)
{
    _linkSubscription = connect(&links, &AppLinkService::linkReceived, this, &StartupState::onAppLink);
    _pendingLink = links.takePendingLink();
}

StartupState::~StartupState() { disconnect(_linkSubscription); }

// The exchange empties _pendingLink, so a waiting link is handed out once.
std::optional<AppLaunchLink> StartupState::takePendingLink() { return std::exchange(_pendingLink, std::nullopt); }

void StartupState::onAppLink(const AppLaunchLink& link)
{
    if (!_startupDone) {
        _pendingLink = link;
        return;
    }
    fireAndForget(_view._showDeviceConnectionPanel(link.serial()), "app link");
}
