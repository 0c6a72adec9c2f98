// The application update prompt: one prompt per request, shown only when nothing else is
// on screen, held (without polling) until a panel or the firmware prompt closes; and
// through the real start-up sequence against a loopback backend that publishes a newer
// version.
#include <QLabel>
#include <QPushButton>

#include "appwrite/server_service.h"
#include "core/async_one_shot.h"
#include "core/fire_and_forget.h"
#include "deep_link/app_link_service.h"
#include "fakes/memory_session_secret_store.h"
#include "support/loopback_backend_server.h"
#include "view/app_update_prompt_scheduler.h"
#include "view/startup_services.h"
#include "view/startup_state.h"
#include "view/update_dialog.h"
#include "view/widgets/app_dialog.h"
#include "workspace_fixture.h"

namespace {
// Gives the scheduler its two callbacks: readiness is a plain flag, and showing a prompt is a
// coroutine that stays suspended until close(). The scheduler is declared last because its lambdas
// reach the other members through this, so they must exist before it and be destroyed after it.
struct Harness {
    bool ready = true;
    int shown = 0;
    // Each prompt gets a new one-shot, since one that is already resolved could not hold the next
    // prompt open.
    std::optional<AsyncOneShot<>> open; // the prompt on screen until resolved
    AppUpdatePromptScheduler scheduler{[this] { return ready; },
                                       [this]() -> QCoro::Task<void> {
                                           ++shown;
                                           open.emplace();
                                           // The coroutine waits on a copy because close() resets
                                           // the member straight after resolving it. The copy
                                           // shares its state with the member, which is how
                                           // resolve() reaches the waiting coroutine.
                                           AsyncOneShot<> closing = *open;
                                           return waitClosed(closing);
                                       }};
    // The one-shot is taken by value so that the coroutine frame owns it. A reference would dangle
    // as soon as the lambda that starts the prompt returned.
    static QCoro::Task<void> waitClosed(AsyncOneShot<> closing) { co_await closing.wait(); }
    // Resolves first and empties the member second; the other order would leave the prompt waiting
    // with nothing able to end it. With no prompt open this does nothing.
    void close()
    {
        if (open)
            open->resolve();
        open.reset();
    }
};
} // namespace

TEST(AppUpdatePromptScheduler, OnePromptPerRequestAndOnlyWhenReady)
{
    ScopedVirtualClock vc;
    Harness h;
    h.scheduler.request();
    h.scheduler.request();
    EXPECT_TRUE(h.scheduler.scheduled()) << "one readiness check for several calls";
    // The check waits on the virtual clock, so it runs inside this advance. Both earlier requests
    // share it, hence a count of one.
    vc.clock.advance(Millis(10));
    EXPECT_EQ(h.shown, 1) << "two requests before it showed give one prompt";
    EXPECT_TRUE(h.scheduler.showing());
    h.scheduler.request();
    EXPECT_FALSE(h.scheduler.requested()) << "a request while it shows is ignored";
    h.close();
    // Lets the scheduler see that the prompt's task has ended. The count staying at 1 shows that
    // the request made while it was showing was not queued for later.
    vc.clock.advance(Millis(10));
    EXPECT_FALSE(h.scheduler.showing());
    EXPECT_EQ(h.shown, 1);

    // Not ready: the request waits for the next resume, without polling.
    h.ready = false;
    h.scheduler.request();
    // A full second, far more than the 10 ms that suffice when ready. The check has run and found
    // the screen busy, leaving the request held and no further check scheduled.
    vc.clock.advance(Millis(1000));
    EXPECT_EQ(h.shown, 1);
    EXPECT_TRUE(h.scheduler.requested());
    EXPECT_FALSE(h.scheduler.scheduled());
    h.ready = true;
    vc.clock.advance(Millis(1000));
    EXPECT_EQ(h.shown, 1) << "readiness alone shows nothing";
    // Only this call schedules a new check for the held request; setting the flag above told the
    // scheduler nothing.
    h.scheduler.resume();
    vc.clock.advance(Millis(10));
    EXPECT_EQ(h.shown, 2);
    h.close();
    vc.clock.advance(Millis(10));

    // This request is still waiting for its check when dispose() arrives, so the count of 2 covers
    // the pending check as well as the calls made afterwards.
    h.scheduler.request();
    h.scheduler.dispose();
    h.scheduler.resume();
    h.scheduler.request();
    vc.clock.advance(Millis(10));
    EXPECT_EQ(h.shown, 2) << "nothing after dispose";
}

namespace {
// Runs a real MainView with its start-up sequence and joins it to the loopback backend through the
// StartupServices hooks. The gate keeps the backend waiting, so a test can arrange the screen
// before the version arrives. The hooks and the URL launcher are shared by the whole process, so
// the destructor has to put them back.
class UpdatePromptTest : public WorkspaceFixture {
protected:
    UpdatePromptTest()
    {
        storeConsent(true);
        store.values[QString::fromLatin1(PrivacyPreferences::kDiagnosticsConsentKey)] = QStringLiteral("false");
        // The collection name must equal the versionCollectionId given to the server below, or the
        // version would not be found. The info text is what the dialog later shows as its release
        // text.
        backend.putDocument("app_versions", "v9",
                            Json{{"version", "99.0.0"}, {"build_number", 9900}, {"info", "New charts and fixes"},
                                 {"url_ios", ""}, {"url_mac", ""}, {"url_apk", ""}, {"url_google_play", ""},
                                 {"url_linux", ""}, {"url_windows", "https://example.invalid/win"}});
        StartupServices& services = StartupServices::instance();
        // This hook and the next capture the fixture, so they must not stay installed after it is
        // gone.
        services.initializeBackend = [this] { return initialize(); };
        services.lastVersionInfo = [this] { return server.getLastVersionInfo(); };
        services.requestUpdatePrompt = [](MainView& view) { view.updatePromptScheduler().request(); };
        services.resumeUpdatePrompt = [](MainView& view) { view.updatePromptScheduler().resume(); };
        // No browser here: the download page cannot be opened.
        previousLauncher = UpdateDialog::urlLauncher();
        UpdateDialog::urlLauncher() = [this](const QUrl& url) {
            // The address is recorded although the launch reports failure, so a test can count the
            // attempts.
            launched << url;
            return false;
        };
    }
    ~UpdatePromptTest() override
    {
        // The window goes first, while the server, the gate and the hooks it may use still exist.
        // Queued events are then drained before the hooks are replaced by empty ones.
        delete window;
        window = nullptr;
        VirtualClock::drainEvents();
        StartupServices::instance() = StartupServices{};
        UpdateDialog::urlLauncher() = previousLauncher;
        // The link service outlives the fixture, so a link left pending here would be seen by the
        // next test.
        AppLinkService::instance().takePendingLink();
    }
    // The backend's first contact waits until the test lets it go.
    QCoro::Task<void> initialize()
    {
        co_await gate.wait();
        co_await server.init();
    }
    // The backend may still be held at the gate when this returns; each test resolves it once the
    // screen is arranged. The window is kept in the fixture's member, which the destructor
    // deletes.
    MainView& start()
    {
        window = new MainView({.permissions = &permissions, .menu = &menu, .header = &header, .preferences = &prefs,
                               .bluetooth = &bluetooth, .server = &server, .links = &AppLinkService::instance(),
                               .runStartup = true});
        window->resize(1280, 800);
        window->show();
        settle();
        waitUntil([&] { return StartupState::of(*window).startupDone(); });
        return *window;
    }
    // Looks at visibility and not mere existence, so a dialog that has closed but is still a child
    // of the window is not counted.
    int promptsOnScreen() const
    {
        int count = 0;
        for (QWidget* w : window->findChildren<QWidget*>(QStringLiteral("updateDialog")))
            count += w->isVisible();
        return count;
    }

    // The order of these members matters: the server reads the backend's endpoint while it is
    // being constructed, and keeps pointers to the permissions and the key store declared before
    // it.
    LoopbackBackendServer backend;
    MemorySessionSecretStore keychain;
    UserPermissions serverPermissions;
    ServerService server{{.client = {.endpoint = backend.endpoint(),
                                     .projectId = LoopbackBackendServer::kProject,
                                     .databaseId = LoopbackBackendServer::kDatabase},
                          .versionCollectionId = QStringLiteral("app_versions"),
                          .permissions = &serverPermissions,
                          .secrets = &keychain}};
    AsyncOneShot<> gate;
    QList<QUrl> launched;
    std::function<bool(const QUrl&)> previousLauncher;
};
} // namespace

TEST_F(UpdatePromptTest, ANewerVersionIsPromptedOnceAndWaitsWhileAnotherDialogIsOpen)
{
    MainView& view = start();
    // Another screen's dialog is open when the version arrives.
    auto* other = new AppDialog({.title = QStringLiteral("Other"), .content = new QLabel(QStringLiteral("busy"))});
    other->setObjectName(QStringLiteral("otherDialog"));
    // The dialog's task is not awaited, because the test must go on while the dialog is open.
    fireAndForget(showAppDialog(&view, other, true), "other dialog");
    ASSERT_TRUE(waitFor(QStringLiteral("otherDialog")));
    gate.resolve();
    // Proves that the version has arrived and its request is held. Without this step, a count of
    // zero below could simply mean that the backend had not answered yet.
    EXPECT_TRUE(waitUntil([&] { return view.updatePromptScheduler().requested(); }));
    settle(Millis(500));
    EXPECT_EQ(promptsOnScreen(), 0) << "never over another dialog";

    other->done();
    settle(Millis(500));
    EXPECT_EQ(promptsOnScreen(), 0) << "a screen's own dialog closing does not resume it";

    // The user panel opens and closes: now it shows.
    click(QStringLiteral("headerUserButton"));
    settle(Millis(200));
    EXPECT_EQ(promptsOnScreen(), 0) << "never over the user panel";
    click(QStringLiteral("adaptivePanelClose"));
    ASSERT_TRUE(waitFor(QStringLiteral("updateDialog")));
    EXPECT_EQ(promptsOnScreen(), 1);
    auto* text = visible<QLabel>(QStringLiteral("updateReleaseText"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "New charts and fixes");

    // "Jump" with a download page that cannot be opened leaves the dialog on screen.
    click(QStringLiteral("updateJump"));
    EXPECT_EQ(launched.size(), 1);
    EXPECT_EQ(promptsOnScreen(), 1);
    click(QStringLiteral("updateCancel"));
    EXPECT_TRUE(waitUntil([&] { return promptsOnScreen() == 0; }));

    // Once only: more panels closing show nothing.
    click(QStringLiteral("headerUserButton"));
    click(QStringLiteral("adaptivePanelClose"));
    // A wrongly repeated prompt would need time to appear, so the count is taken only after half a
    // second.
    settle(Millis(500));
    EXPECT_EQ(promptsOnScreen(), 0);
}

TEST_F(UpdatePromptTest, TheFirmwarePromptHoldsItBackUntilItCloses)
{
    MainView& view = start();
    // Set before the gate opens, so that the request cannot find a free screen first.
    view.setFirmwarePromptOpen(true);
    gate.resolve();
    EXPECT_TRUE(waitUntil([&] { return view.updatePromptScheduler().requested(); }));
    settle(Millis(500));
    EXPECT_EQ(promptsOnScreen(), 0);
    // Clearing the flag is enough to resume the held request; here no panel closes and the test
    // makes no resume call.
    view.setFirmwarePromptOpen(false);
    EXPECT_TRUE(waitFor(QStringLiteral("updateDialog")));
}
