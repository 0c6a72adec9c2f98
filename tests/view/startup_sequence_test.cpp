// The start-up sequence on the real main view: consents asked in order before the device
// menu is prepared, and a link that came early handled once start-up is done.
#include <optional>

#include "deep_link/app_link_service.h"
#include "view/linked_serial.h"
#include "view/startup_state.h"
#include "view/widgets/app_snack_bar.h"
#include "workspace_fixture.h"

namespace {
const QString kNoConsentWarning = QStringLiteral("BMS data upload: No consent; connection unavailable");

class StartupSequenceTest : public WorkspaceFixture {
protected:
    ~StartupSequenceTest() override
    {
        delete window;
        window = nullptr;
        VirtualClock::drainEvents();
        // The link service is process-wide: leave nothing pending for the next case.
        AppLinkService::instance().takePendingLink();
    }

    // The main view as the application makes it: the sequence runs after its first frame.
    MainView& start() { return open(1280, true); }
    void storeDiagnosticsDecision(bool enabled)
    {
        store.values[QString::fromLatin1(PrivacyPreferences::kDiagnosticsConsentKey)] =
            enabled ? QStringLiteral("true") : QStringLiteral("false");
    }
    bool startupDone() const { return window && StartupState::of(*window).startupDone(); }
    QString snackText() const
    {
        auto* bar = window ? AppSnackBarHost::of(window).current() : nullptr;
        return bar ? bar->message() : QString();
    }
};
} // namespace

TEST_F(StartupSequenceTest, FirstStartAsksForUploadThenDiagnosticsBeforeTheDeviceMenu)
{
    start();
    ASSERT_TRUE(waitFor(QStringLiteral("cloudConsentDialog")));
    EXPECT_FALSE(visible(QStringLiteral("diagnosticsConsentDialog")));
    EXPECT_FALSE(menu.initialized());

    click(QStringLiteral("cloudConsentAgree"));
    ASSERT_TRUE(waitFor(QStringLiteral("diagnosticsConsentDialog")));
    EXPECT_FALSE(menu.initialized()) << "the menu is prepared only after both answers";

    click(QStringLiteral("diagnosticsConsentDisagree"));
    EXPECT_TRUE(waitUntil([&] { return startupDone(); }));
    EXPECT_TRUE(menu.initialized());
    EXPECT_TRUE(prefs.cloudUploadEnabled());
    EXPECT_TRUE(prefs.hasDiagnosticsDecision());
    EXPECT_FALSE(prefs.diagnosticsEnabled());
}

TEST_F(StartupSequenceTest, LaterStartWithBothDecisionsStoredAsksNothing)
{
    storeConsent(false);
    storeDiagnosticsDecision(false);
    start();
    EXPECT_TRUE(waitUntil([&] { return startupDone(); }));
    EXPECT_FALSE(visible(QStringLiteral("cloudConsentDialog")));
    EXPECT_FALSE(visible(QStringLiteral("diagnosticsConsentDialog")));
}

// A launch link waits for the end of start-up; what happens then depends on the upload
// decision and on whether it was taken just now.
struct PendingLinkCase {
    const char* name;
    std::optional<bool> storedUpload; // none: asked at this start
    bool agreeNow;                    // the answer when asked
    bool expectWarning;
    bool expectPanelAsksConsent;      // the panel opens and asks for consent itself
    bool expectPanel;
};

class StartupPendingLink : public StartupSequenceTest, public ::testing::WithParamInterface<PendingLinkCase> {};

TEST_P(StartupPendingLink, IsHandledOnceStartupIsDone)
{
    const PendingLinkCase& c = GetParam();
    if (c.storedUpload)
        storeConsent(*c.storedUpload);
    storeDiagnosticsDecision(false);
    // Nobody listens yet: the service keeps the link for the main view.
    AppLinkService::instance().handleUri(QStringLiteral("quorvane://connect?serial=SN-77"));
    ASSERT_TRUE(AppLinkService::instance().hasPendingLink());

    start();
    if (!c.storedUpload) {
        ASSERT_TRUE(waitFor(QStringLiteral("cloudConsentDialog")));
        click(c.agreeNow ? QStringLiteral("cloudConsentAgree") : QStringLiteral("cloudConsentDisagree"));
    }
    ASSERT_TRUE(waitUntil([&] { return startupDone(); }));
    settle(Millis(200));

    EXPECT_EQ(snackText() == kNoConsentWarning, c.expectWarning) << snackText().toStdString();
    EXPECT_EQ(window->devicePanelOpen(), c.expectPanel);
    if (c.expectPanel) {
        ASSERT_TRUE(window->linkedSerial().value().has_value());
        EXPECT_EQ(window->linkedSerial().value()->value(), QStringLiteral("SN-77"));
    }
    EXPECT_EQ(visible(QStringLiteral("cloudConsentDialog")) != nullptr, c.expectPanelAsksConsent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupPendingLink,
    ::testing::Values(
        PendingLinkCase{"RefusedJustNowWarnsAndOpensNothing", std::nullopt, false, true, false, false},
        PendingLinkCase{"AgreedJustNowOpensThePanelForTheSerial", std::nullopt, true, false, false, true},
        PendingLinkCase{"StoredRefusalLetsThePanelAskItself", false, false, false, true, true},
        PendingLinkCase{"StoredConsentOpensThePanel", true, false, false, false, true}),
    [](const ::testing::TestParamInfo<PendingLinkCase>& info) { return std::string(info.param.name); });

TEST_F(StartupSequenceTest, ALinkAfterStartupOpensThePanelAtOnce)
{
    storeConsent(true);
    storeDiagnosticsDecision(true);
    start();
    ASSERT_TRUE(waitUntil([&] { return startupDone(); }));
    EXPECT_FALSE(window->devicePanelOpen());

    AppLinkService::instance().handleUri(QStringLiteral("quorvane://connect?serial=LATE-1"));
    EXPECT_TRUE(waitUntil([&] { return window->devicePanelOpen(); }));
    ASSERT_TRUE(window->linkedSerial().value().has_value());
    EXPECT_EQ(window->linkedSerial().value()->value(), QStringLiteral("LATE-1"));
}
