// The user panel through the real main view against a loopback account backend: signing
// in and out changes the account card and the pages in the navigation, a refusal shows the
// backend's own text, and a restart without the backend keeps the cached grant until it
// expires. Screenshots of both themes go to build/artifacts/.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>

#include "appwrite/server_service.h"
#include "fakes/memory_session_secret_store.h"
#include "support/loopback_backend_server.h"
#include "support/test_tls.h"
#include "view/app_language.h"
#include "view/app_theme.h"
#include "view/widgets/user_access_details.h"
#include "view/widgets/user_info_panel.h"
#include "view/widgets/user_sign_in_form.h"
#include "workspace_fixture.h"
#include "support/test_paths.h"
#include "support/text_list.h"

namespace {
// Dot, hyphen, digit and upper-case letters all pass the form's e-mail rule, and the account card
// is later compared with this exact spelling, so the case has to survive sign-in.
const QString kEmail = QStringLiteral("ann.lee-1@Example.com");
const QString kPassword = QStringLiteral("ann-pass-1");

// Adds a scripted backend, a real preference file and an in-memory keychain to the workspace. The
// constructor opens no window: a test first runs prefs.initialize(), then calls openWith() with
// the permissions and service the window is to show.
class UserInfoPanelTest : public WorkspaceFixture {
protected:
    // fileStore takes its path from dir, so dir has to stay declared ahead of it.
    UserInfoPanelTest() : fileStore(dir.filePath("preferences.ini"))
    {
        // The grant cache and the theme choice on a real preference file.
        KeyValueStore::setInstance(&fileStore);
        // The three records form a chain: user u1 has an access document, which names the template
        // "service", which carries the features and prefixes. After sign-in the grant is therefore
        // config.read and logs.read with prefixes QV and ZWB, the values the tests look for.
        backend.addUser("u1", kEmail, kPassword, "Ann");
        backend.putDocument("access_templates", "service",
                            Json{{"name", "Service"}, {"allow_features", textList({"config.read", "logs.read"})},
                                 {"ble_prefixes", textList({"QV", "ZWB"})}});
        backend.putDocument("user_access", "u1", Json{{"template_id", "service"}});
        server = makeServer(permissions);
    }
    // Teardown runs from the user of an object to the object: the window holds a pointer to the
    // service, so it goes first, and the service itself is destroyed with the members after this
    // body. Tests that deleted the window themselves left it null, which makes the delete here a
    // no-op.
    ~UserInfoPanelTest() override
    {
        delete window;
        window = nullptr;
        VirtualClock::drainEvents();
        // A directory sync may still be running when a test ends; it gets the chance to finish
        // while the backend, keychain and permissions it works with are still alive.
        if (server)
            waitUntil([&] { return server->runningDirectorySyncs() == 0; });
        // The theme is application-wide, so a test that stopped in the dark theme would otherwise
        // pass it on to the next one.
        AppTheme::apply(AppTheme::lightTheme());
    }

    // Each service built here talks to the same backend and the same keychain; only the
    // permissions differ. That lets the restart test pair a second service with empty permissions
    // while the stored session stays in place. The service is given plain pointers, so grants must
    // outlive it.
    std::unique_ptr<ServerService> makeServer(UserPermissions& grants)
    {
        return std::make_unique<ServerService>(ServerService::Dependencies{
            .client = {.endpoint = backend.endpoint(),
                       .projectId = LoopbackBackendServer::kProject,
                       .databaseId = LoopbackBackendServer::kDatabase},
            .versionCollectionId = QStringLiteral("app_versions"),
            .permissions = &grants,
            .secrets = &keychain});
    }
    // Replaces any window already open. Both arguments are handed over by address and must outlive
    // the window, so a test that passes local objects deletes the window before it returns. The
    // returned reference is good until the window is deleted or openWith() runs again.
    MainView& openWith(UserPermissions& grants, ServerService& account)
    {
        delete window;
        window = new MainView({.permissions = &grants, .menu = &menu, .header = &header, .preferences = &prefs,
                               .bluetooth = &bluetooth, .server = &account, .runStartup = false});
        window->resize(1280, 900);
        window->show();
        settle();
        return *window;
    }
    // Expects the panel to be closed, since it presses the header button. Callers assert the
    // pointer before they use it.
    UserInfoPanel* openPanel()
    {
        click(QStringLiteral("headerUserButton"));
        return waitFor<UserInfoPanel>(QStringLiteral("userInfoPanel"));
    }
    // The card can change when the reachability check or a sign-in is answered, so it is polled,
    // not read once. False means the card did not appear within the wait.
    bool panelShows(UserInfoPanel* panel, UserInfoPanel::AccountCard card)
    {
        return waitUntil([&] { return panel->accountCard() == card; });
    }
    // An ASSERT inside a helper leaves only the helper, so after a missing field the calling test
    // carries on with the failure recorded.
    void type(const QString& field, const QString& text)
    {
        auto* edit = visible<QLineEdit>(field);
        ASSERT_TRUE(edit) << field.toStdString();
        // Key clicks add to what is there; clearing first lets a test correct a field it filled
        // before.
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    // A label that is absent or hidden yields a marker text, so a comparison fails with a readable
    // message and no null pointer is followed.
    QString label(const QString& name) const
    {
        auto* l = visible<QLabel>(name);
        return l ? l->text() : QStringLiteral("<not shown>");
    }
    // Looks at the navigation as it is now, without waiting; callers first wait for the event that
    // changes it.
    bool navigationHas(const QString& key) const { return visible(QStringLiteral("navItem_") + key) != nullptr; }
    // Goes as far as agreeing to the data collection notice and returns without waiting for the
    // outcome. The caller waits for resultSuccessDialog or resultErrorDialog, which lets the same
    // steps serve accepted and refused passwords.
    void signIn(const QString& password)
    {
        UserInfoPanel* panel = openPanel();
        ASSERT_TRUE(panel);
        ASSERT_TRUE(panelShows(panel, UserInfoPanel::AccountCard::login));
        type(QStringLiteral("loginEmail"), kEmail);
        type(QStringLiteral("loginPassword"), password);
        click(QStringLiteral("loginButton"));
        // The notice stands between the login button and the request: without agreement no session
        // request is sent.
        ASSERT_TRUE(waitFor(QStringLiteral("dataCollectionDialog")));
        click(QStringLiteral("dataCollectionAgree"));
    }
    // The name becomes part of the file name, so "signed-in-light" is saved as
    // user-panel-signed-in-light.png. Names have to differ between tests, or a later picture
    // replaces an earlier one.
    void screenshot(const QString& name)
    {
        const QString dirPath = TestPaths::build("/artifacts");
        QDir().mkpath(dirPath);
        // Callers switch the theme just before this call, so the window gets time to take it on
        // before it is grabbed.
        settle(Millis(300));
        const QImage image = window->grab().toImage();
        EXPECT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(dirPath + QStringLiteral("/user-panel-%1.png").arg(name)));
    }

    // Members are destroyed in reverse order: the service goes first, then the keychain and
    // backend it uses, then the preference store, and the folder with its file last.
    QTemporaryDir dir;
    QSettingsKeyValueStore fileStore;
    LoopbackBackendServer backend;
    MemorySessionSecretStore keychain;
    std::unique_ptr<ServerService> server;
};
} // namespace

TEST_F(UserInfoPanelTest, SignInShowsTheAccountAndItsPagesAndSignOutTakesThemAway)
{
    run(prefs.initialize());
    openWith(permissions, *server);
    // The starting point: without it, finding the page after sign-in would not show that the grant
    // brought it.
    EXPECT_FALSE(navigationHas(QStringLiteral("config")));

    signIn(kPassword);
    ASSERT_TRUE(waitFor(QStringLiteral("resultSuccessDialog")));
    EXPECT_EQ(label(QStringLiteral("resultMessage")), "Login successful");
    click(QStringLiteral("resultConfirm"));
    EXPECT_TRUE(waitUntil([&] { return !window->userPanelOpen(); })) << "a successful sign-in closes the panel";
    EXPECT_TRUE(navigationHas(QStringLiteral("config"))) << "the grant's page is in the navigation";
    EXPECT_TRUE(navigationHas(QStringLiteral("logs")));

    UserInfoPanel* panel = openPanel();
    ASSERT_TRUE(panelShows(panel, UserInfoPanel::AccountCard::user));
    EXPECT_EQ(label(QStringLiteral("userEmail")), kEmail);
    EXPECT_EQ(label(QStringLiteral("userId")), "u1");
    auto* details = visible<UserAccessDetails>(QStringLiteral("userAccessDetails"));
    ASSERT_TRUE(details);
    // Both lists are compared in order, and come out as the template lists them.
    EXPECT_EQ(details->featureIds(), (QStringList{"config.read", "logs.read"}));
    EXPECT_EQ(details->prefixes(), (QStringList{"QV", "ZWB"}));
    EXPECT_TRUE(visible(QStringLiteral("privacyControls"))) << "the privacy card is in the panel";
    for (const auto& [theme, name] : {std::pair{&AppTheme::lightTheme(), "signed-in-light"},
                                      std::pair{&AppTheme::darkTheme(), "signed-in-dark"}}) {
        AppTheme::apply(*theme);
        screenshot(QString::fromLatin1(name));
    }
    AppTheme::apply(AppTheme::lightTheme());

    click(QStringLiteral("logoutButton"));
    ASSERT_TRUE(waitFor(QStringLiteral("resultSuccessDialog")));
    EXPECT_EQ(label(QStringLiteral("resultMessage")), "Logout successful");
    click(QStringLiteral("resultConfirm"));
    EXPECT_TRUE(waitUntil([&] { return !window->userPanelOpen(); }));
    // Read without a further wait, so the grant's pages must be gone by the time the panel has
    // closed.
    EXPECT_FALSE(navigationHas(QStringLiteral("config")));
    EXPECT_FALSE(server->currentUser());
}

// An account service whose certificate is refused: the network error card says why under
// its own text, with Qt's reason for the certificate.
TEST_F(UserInfoPanelTest, ARefusedCertificateShowsItsReasonUnderTheNetworkError)
{
    ScopedTrustedTestAuthority trusted;
    // The self-signed certificate makes the connection fail in the TLS handshake, before any HTTP
    // is exchanged; that is why the request list is expected to be empty further down.
    LoopbackBackendServer secure(test_tls::serverConfiguration(test_tls::selfSignedCertificate()));
    // A service of its own, aimed at the TLS server; the fixture's service stays on the plain
    // backend and is not shown in this window.
    ServerService account(ServerService::Dependencies{.client = {.endpoint = secure.endpoint(),
                                                                 .projectId = LoopbackBackendServer::kProject,
                                                                 .databaseId = LoopbackBackendServer::kDatabase},
                                                      .versionCollectionId = QStringLiteral("app_versions"),
                                                      .permissions = &permissions,
                                                      .secrets = &keychain});
    run(prefs.initialize());
    openWith(permissions, account);
    UserInfoPanel* panel = openPanel();
    ASSERT_TRUE(panel);
    // Nothing is typed or pressed: opening the panel is enough to start the check that ends in
    // this card.
    ASSERT_TRUE(panelShows(panel, UserInfoPanel::AccountCard::networkError));
    const QString detail = label(QStringLiteral("networkErrorDetail"));
    EXPECT_TRUE(detail.startsWith(QLatin1String("No secure connection to the account service: "))) << detail.toStdString();
    EXPECT_TRUE(detail.contains(QLatin1String("self-signed"))) << detail.toStdString();
    EXPECT_TRUE(secure.http.requests().empty());
    for (const auto& [theme, name] : {std::pair{&AppTheme::lightTheme(), "certificate-refused-light"},
                                      std::pair{&AppTheme::darkTheme(), "certificate-refused-dark"}}) {
        AppTheme::apply(*theme);
        screenshot(QString::fromLatin1(name));
    }
    AppTheme::apply(AppTheme::lightTheme());
    delete window; // before the service it shows
    // The account service is a local and is gone before the fixture's destructor runs, so the
    // window cannot be left for that destructor; null keeps it from deleting the window twice.
    window = nullptr;
}

// While the reachability check waits for the backend the panel shows the sign-in form, not
// a network error nobody has found; the error card comes only from the check's answer.
TEST_F(UserInfoPanelTest, TheSignInFormShowsWhileTheReachabilityCheckWaitsAndTheErrorOnlyFromItsAnswer)
{
    run(prefs.initialize());
    openWith(permissions, *server);
    // First a backend whose account read fails while the version read waits, then one
    // whose account read waits (a check that found the backend is not asked again).
    for (const bool reachable : {false, true}) {
        SCOPED_TRACE(reachable);
        if (reachable) {
            // With the account read held back the check has no answer yet, although the backend is
            // there.
            backend.holdNext("/account");
        } else {
            // This failure stays in force until clearFailures(), so repeating the account read
            // cannot turn the round into a success; the held read keeps the check undecided
            // meanwhile.
            backend.failAlways("/account", ScriptedAnswer::closed());
            backend.holdNext("/databases");
        }
        UserInfoPanel* panel = openPanel();
        ASSERT_TRUE(panel);
        // Proves that the check is under way. Without this wait the expectations below could pass
        // merely because nothing had been asked yet.
        ASSERT_TRUE(backend.http.waitForHeld());
        settle();
        EXPECT_FALSE(panel->reachabilityChecked());
        EXPECT_EQ(panel->accountCard(), UserInfoPanel::AccountCard::login);
        EXPECT_FALSE(visible(QStringLiteral("networkErrorCard")));
        EXPECT_TRUE(visible(QStringLiteral("loginButton")));
        ASSERT_TRUE(backend.releaseHeld());
        ASSERT_TRUE(waitUntil([&] { return panel->reachabilityChecked(); }));
        EXPECT_TRUE(panelShows(panel, reachable ? UserInfoPanel::AccountCard::login : UserInfoPanel::AccountCard::networkError));
        EXPECT_EQ(panel->backendReachable(), reachable);
        backend.clearFailures();
        // The next round needs a closed panel, because openPanel() presses the header button and a
        // new opening starts the check again.
        click(QStringLiteral("adaptivePanelClose"));
        ASSERT_TRUE(waitUntil([&] { return !window->userPanelOpen(); }));
    }
}

TEST_F(UserInfoPanelTest, AnAdministratorsCardOffersTheCloudConfigurationsAbovePermissionManagement)
{
    // Replaces the access document the constructor stored, before anyone signs in. The user keeps
    // the template's features and gains access.manage on top.
    backend.putDocument("user_access", "u1", Json{{"template_id", "service"}, {"feature_additions", textList({"access.manage"})}});
    run(prefs.initialize());
    openWith(permissions, *server);
    signIn(kPassword);
    ASSERT_TRUE(waitFor(QStringLiteral("resultSuccessDialog")));
    click(QStringLiteral("resultConfirm"));
    ASSERT_TRUE(waitUntil([&] { return !window->userPanelOpen(); }));

    UserInfoPanel* panel = openPanel();
    ASSERT_TRUE(panelShows(panel, UserInfoPanel::AccountCard::user));
    QWidget* cloud = visible(QStringLiteral("manageCloudConfigsButton"));
    QWidget* access = visible(QStringLiteral("accessManagementButton"));
    ASSERT_TRUE(cloud && access) << "both are offered to an administrator";
    // The positions are mapped to the window so that they compare even if the buttons have
    // different parents; a smaller y is higher up.
    EXPECT_LT(cloud->mapTo(window, QPoint()).y(), access->mapTo(window, QPoint()).y());
    for (const auto& [theme, name] : {std::pair{&AppTheme::lightTheme(), "administrator-light"},
                                      std::pair{&AppTheme::darkTheme(), "administrator-dark"}}) {
        AppTheme::apply(*theme);
        screenshot(QString::fromLatin1(name));
    }
    AppTheme::apply(AppTheme::lightTheme());
}

TEST_F(UserInfoPanelTest, AWrongPasswordShowsTheBackendsRefusalAndTheFormStays)
{
    run(prefs.initialize());
    openWith(permissions, *server);
    // Ten characters pass the form's minimum of six, so the refusal comes from the backend and not
    // from the field check.
    signIn(QStringLiteral("wrong-pass"));
    ASSERT_TRUE(waitFor(QStringLiteral("resultErrorDialog")));
    EXPECT_EQ(label(QStringLiteral("resultMessage")),
              "Login failed: Invalid credentials. Please check the email and password.");
    click(QStringLiteral("resultConfirm"));
    EXPECT_TRUE(window->userPanelOpen());
    auto* panel = visible<UserInfoPanel>(QStringLiteral("userInfoPanel"));
    EXPECT_EQ(panel->accountCard(), UserInfoPanel::AccountCard::login);
    // The panel must leave its busy state after a refusal, or the user could not try again.
    EXPECT_FALSE(panel->working());
    EXPECT_FALSE(navigationHas(QStringLiteral("config")));
    EXPECT_EQ(visible<QLineEdit>(QStringLiteral("loginEmail"))->text(), kEmail) << "nothing typed is lost";
}

// An answer that cannot be read is told as that, in the user's language, not as a network
// failure.
TEST_F(UserInfoPanelTest, AnUnreadableSignInAnswerIsToldAsSuchInEitherLanguage)
{
    run(prefs.initialize());
    openWith(permissions, *server);
    const struct {
        const char* language;
        QString shown;
    } cases[] = {
        {"en", QStringLiteral("Login failed: The account service sent an answer that could not be read")},
        {"zh-CN", QStringLiteral("登录失败: 账号服务发来的应答无法读取")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        AppLanguage::apply({QString::fromLatin1(c.language)});
        // A web page where the session's JSON belongs: the connection works and an answer arrives,
        // but it cannot be parsed.
        ScriptedAnswer portal;
        portal.body = "<html>Sign in to the hotel network</html>";
        portal.contentType = "text/html";
        // Applies to one POST only, so each round sets it up again.
        backend.failNext("/account/sessions/email", portal, "POST");
        // The first round finds the panel closed and goes through signIn(). The failure leaves it
        // open with both fields filled, so the second round only presses the button again, now in
        // Chinese.
        if (!window->userPanelOpen()) {
            signIn(kPassword);
        } else { // the form kept what was typed
            click(QStringLiteral("loginButton"));
            ASSERT_TRUE(waitFor(QStringLiteral("dataCollectionDialog")));
            click(QStringLiteral("dataCollectionAgree"));
        }
        ASSERT_TRUE(waitFor(QStringLiteral("resultErrorDialog")));
        EXPECT_EQ(label(QStringLiteral("resultMessage")), c.shown);
        for (const auto& [theme, name] : {std::pair{&AppTheme::lightTheme(), "light"}, std::pair{&AppTheme::darkTheme(), "dark"}}) {
            AppTheme::apply(*theme);
            screenshot(QStringLiteral("unreadable-answer-%1-%2").arg(QLatin1String(c.language), QLatin1String(name)));
        }
        AppTheme::apply(AppTheme::lightTheme());
        click(QStringLiteral("resultConfirm"));
        // The old dialog has to be gone, or the next round's wait would find it at once and read
        // the previous message.
        ASSERT_TRUE(waitUntil([&] { return !visible(QStringLiteral("resultErrorDialog")); }));
    }
    // The language is application-wide, and the other tests compare English texts.
    AppLanguage::apply({QStringLiteral("en")});
}

TEST_F(UserInfoPanelTest, TheFormChecksItsFieldsAndTheNoticeMustBeAccepted)
{
    run(prefs.initialize());
    openWith(permissions, *server);
    UserInfoPanel* panel = openPanel();
    ASSERT_TRUE(panelShows(panel, UserInfoPanel::AccountCard::login));
    for (const auto& theme : {std::pair{&AppTheme::lightTheme(), "signed-out-light"},
                              std::pair{&AppTheme::darkTheme(), "signed-out-dark"}}) {
        AppTheme::apply(*theme.first);
        screenshot(QString::fromLatin1(theme.second));
    }
    AppTheme::apply(AppTheme::lightTheme());

    // Both values are wrong at once, a one-letter domain ending and five characters of password,
    // to show that each field reports its own error in the same attempt.
    type(QStringLiteral("loginEmail"), QStringLiteral("ann@example.c"));
    type(QStringLiteral("loginPassword"), QStringLiteral("12345"));
    click(QStringLiteral("loginButton"));
    EXPECT_EQ(label(QStringLiteral("loginEmailError")), "Invalid email");
    EXPECT_EQ(label(QStringLiteral("loginPasswordError")), "Password must be at least 6 characters long");
    EXPECT_FALSE(visible(QStringLiteral("dataCollectionDialog"))) << "nothing is sent";
    // Counted before the declined notice; the same count afterwards shows that declining sent no
    // sign-in request.
    const std::size_t before = backend.requestsTo("/account/sessions/email").size();

    type(QStringLiteral("loginEmail"), kEmail);
    type(QStringLiteral("loginPassword"), kPassword);
    click(QStringLiteral("loginButton"));
    ASSERT_TRUE(waitFor(QStringLiteral("dataCollectionDialog")));
    click(QStringLiteral("dataCollectionDisagree"));
    ASSERT_TRUE(waitFor(QStringLiteral("resultErrorDialog")));
    EXPECT_EQ(label(QStringLiteral("resultMessage")), "Agreement to data collection is required to continue login");
    EXPECT_EQ(backend.requestsTo("/account/sessions/email").size(), before);
}

TEST(UserSignInFormChecks, EmailAndPasswordRules)
{
    // Each row pairs an input with its expected message; a null error stands for std::nullopt, the
    // checker's way of accepting the text.
    struct Case {
        const char* text;
        const char* error; // nullptr: accepted
    };
    // The domain ending is limited in length: "org" and "info" pass, "c" and "museum" do not.
    // Spaces around the address are refused, not trimmed, a domain without a dot fails, and so
    // does a plus sign in the local part.
    const Case emails[] = {
        {"", "Please input email"},
        {"a.b-c_d@mail.example.com", nullptr},
        {"A.B-C@EXAMPLE.ORG", nullptr},
        {"user@example.info", nullptr},
        {"user@example.c", "Invalid email"},
        {"user@example.museum", "Invalid email"},
        {" user@example.com", "Invalid email"},
        {"user@example.com ", "Invalid email"},
        {"user@localhost", "Invalid email"},
        {"us er@example.com", "Invalid email"},
        {"user+tag@example.com", "Invalid email"},
    };
    for (const Case& c : emails) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UserSignInForm::emailError(QString::fromUtf8(c.text)),
                  c.error ? std::optional(QString::fromLatin1(c.error)) : std::nullopt);
    }
    // An empty password has its own message; the length message starts with the first character
    // typed. Five and six characters below mark the two sides of the limit.
    EXPECT_EQ(UserSignInForm::passwordError(QString()), QStringLiteral("Please input password"));
    EXPECT_EQ(UserSignInForm::passwordError(QStringLiteral("12345")),
              QStringLiteral("Password must be at least 6 characters long"));
    EXPECT_EQ(UserSignInForm::passwordError(QStringLiteral("123456")), std::nullopt);
    // The two Chinese characters take one unit each and the two emoji a surrogate pair each: 2 + 4
    // = 6, so four visible characters are enough.
    EXPECT_EQ(UserSignInForm::passwordError(QString::fromUtf8("密码😀😀")), std::nullopt) << "6 UTF-16 code units";
}

TEST_F(UserInfoPanelTest, OfflineAfterARestartTheCachedGrantAppliesUntilItExpires)
{
    run(prefs.initialize());
    // Signs in through the service, without the form, to get a grant into the preference store.
    run(server->loginEmail(kEmail, kPassword));
    // The grant has to be fetched and cached before the backend goes down, as the restarted half
    // of the test has only the cache to rely on.
    waitUntil([&] { return server->runningDirectorySyncs() == 0; });

    // A new process without the backend.
    delete window;
    window = nullptr;
    backend.setDown(true);
    // Starts empty like a new process; what it knows comes from restoreCache(), which reads the
    // preference store the first half wrote to.
    UserPermissions restarted;
    std::unique_ptr<ServerService> offline = makeServer(restarted);
    // Restored before the window opens, so the window starts with the cached grant in force.
    run(restarted.restoreCache());
    MainView& view = openWith(restarted, *offline);
    UserInfoPanel* panel = openPanel();
    ASSERT_TRUE(panel);
    // Checked without waiting: the cached grant decides the card before the reachability check has
    // ended.
    EXPECT_EQ(panel->accountCard(), UserInfoPanel::AccountCard::offlineAccess);
    EXPECT_EQ(label(QStringLiteral("offlineUserId")), "u1");
    // The label shows local time to the minute, so the expected text is built from the stored
    // expiry in the same way.
    const QString expiry = restarted.accessExpiresAt()->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    EXPECT_EQ(label(QStringLiteral("offlineExpiry")), QStringLiteral("Access valid until ") + expiry);
    // Once the service has found itself offline the card must still be the same; the failed check
    // must not replace it with the network error.
    EXPECT_TRUE(waitUntil([&] { return !offline->online() && panel->accountCard() == UserInfoPanel::AccountCard::offlineAccess; }));
    click(QStringLiteral("adaptivePanelClose"));
    EXPECT_TRUE(navigationHas(QStringLiteral("config")));

    // 365 days after the grant was fetched it lapses, and the page goes.
    vc.clock.advance(Millis(366LL * 24 * 3600 * 1000));
    // The clock has just moved 366 days, one past the grant's life, and the expiry has to be acted
    // on before the navigation is read. In milliseconds that is 31,622,400,000, too much for a
    // 32-bit int, hence the LL in the product.
    settle();
    EXPECT_FALSE(navigationHas(QStringLiteral("config")));
    EXPECT_FALSE(restarted.isUsingOfflineCache());
    // Of the grant's QV and ZWB only ZWB is left, the prefix that applies without a grant.
    EXPECT_EQ(view.permissions().blePrefixes(), QStringList{"ZWB"});
    // The window points to offline and restarted, which are locals of this test, so it has to go
    // before they do.
    delete window;
    window = nullptr;
}

TEST_F(UserInfoPanelTest, TheThemeCardStoresAndMarksTheChosenMode)
{
    run(prefs.initialize());
    openWith(permissions, *server);
    openPanel();
    click(QStringLiteral("themeDark"));
    EXPECT_EQ(themeProvider.themeMode(), ThemeMode::dark);
    EXPECT_TRUE(visible<QToolButton>(QStringLiteral("themeDark"))->isChecked());
    EXPECT_FALSE(visible<QToolButton>(QStringLiteral("themeSystem"))->isChecked());
    // Read back from the store itself, which shows that the choice was saved and not just applied.
    EXPECT_EQ(fileStore.getString(ThemeProvider::kPreferenceKey), QStringLiteral("dark"));
    click(QStringLiteral("themeSystem"));
    EXPECT_EQ(themeProvider.themeMode(), ThemeMode::system);
}
