#pragma once
// The main view's start-up state: links that arrive before start-up has finished wait
// here (the newest replaces an older one); afterwards a link opens the device panel for
// its serial number at once. Lives as a child of the main view and goes with it.
#include <optional>

#include <QMetaObject>
#include <QObject>

#include "appwrite/version_app.h"
#include "deep_link/app_launch_link.h"

class AppLinkService;
class MainView;

class StartupState : public QObject {
    Q_OBJECT
public:
    // Made by a main view that runs the start-up sequence: subscribed to the links, holding
    // the service's pending link.
    static StartupState& attach(MainView& view, AppLinkService& links);
    // The state attach() made; only for a main view that runs the start-up sequence.
    static StartupState& of(MainView& view);

    bool startupDone() const { return _startupDone; }
    void setStartupDone() { _startupDone = true; }
    const std::optional<AppLaunchLink>& pendingLink() const { return _pendingLink; }
    std::optional<AppLaunchLink> takePendingLink();
    const std::optional<VersionApp>& latestVersion() const { return _latestVersion; }
    void setLatestVersion(VersionApp version) { _latestVersion = std::move(version); }

    // Before start-up is done the link waits; afterwards it opens the device panel.
    void onAppLink(const AppLaunchLink& link);

private:
    StartupState(MainView& view, AppLinkService& links);
    ~StartupState() override;

    MainView& _view;
    QMetaObject::Connection _linkSubscription;
    std::optional<AppLaunchLink> _pendingLink;
    std::optional<VersionApp> _latestVersion;
    bool _startupDone = false;
};
