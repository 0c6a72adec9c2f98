// Access management through the real main view against a loopback account backend: an
// administrator opens the page from the user panel, lists users and templates, edits a
// policy and a template, creates and deletes a template; refused writes end with their
// message inside the editor or as a snack bar and leave the stored records as they were.
// Screenshots of the page and both editors in both themes go to
// build/artifacts/access_journey/.
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QTabBar>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include "appwrite/server_service.h"
#include "fakes/memory_session_secret_store.h"
#include "support/access_backend.h"
#include "view/app_theme.h"
#include "generated/app_localizations.h"
#include "view/pages/access/access_management_page.h"
#include "view/pages/access/access_row_list.h"
#include "view/pages/access/access_template_dialog.h"
#include "view/pages/access/user_access_dialog.h"
#include "view/widgets/access_prefix_field.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/effective_access_preview.h"
#include "view/widgets/app_empty_state.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_snack_bar.h"
#include "view_model/access_management_view_model.h"
#include "workspace_fixture.h"
#include "support/test_paths.h"

using namespace access_backend;

namespace {
class AccessManagementJourneyTest : public WorkspaceFixture {
protected:
    AccessManagementJourneyTest() : fileStore(dir.filePath("preferences.ini"))
    {
        KeyValueStore::setInstance(&fileStore);
        seed(backend);
        server = std::make_unique<ServerService>(ServerService::Dependencies{
            .client = {.endpoint = backend.endpoint(),
                       .projectId = LoopbackBackendServer::kProject,
                       .databaseId = LoopbackBackendServer::kDatabase},
            .versionCollectionId = QStringLiteral("app_versions"),
            .permissions = &permissions,
            .secrets = &keychain});
    }
    ~AccessManagementJourneyTest() override
    {
        delete window;
        window = nullptr;
        VirtualClock::drainEvents();
        waitUntil([&] { return server->runningDirectorySyncs() == 0; });
        AppTheme::apply(AppTheme::lightTheme());
        AppLocalizations::followSystemLanguage();
    }

    AccessManagementPage* openPage(bool screenshots = false)
    {
        run(prefs.initialize());
        run(server->init());
        run(server->loginEmail(kAdminEmail, kAdminPassword));
        waitUntil([&] { return server->runningDirectorySyncs() == 0; });
        window = new MainView({.permissions = &permissions, .menu = &menu, .header = &header, .preferences = &prefs,
                               .bluetooth = &bluetooth, .server = server.get(), .runStartup = false});
        window->resize(1280, 900);
        window->show();
        settle();
        click(QStringLiteral("headerUserButton"));
        EXPECT_TRUE(waitFor(QStringLiteral("userInfoPanel")));
        EXPECT_TRUE(waitFor(QStringLiteral("accessManagementButton"))) << "offered to an administrator";
        if (screenshots)
            screenshot(QStringLiteral("user-panel"));
        click(QStringLiteral("accessManagementButton"));
        auto* page = waitFor<AccessManagementPage>(QStringLiteral("accessManagementPage"));
        EXPECT_TRUE(page);
        if (page)
            EXPECT_TRUE(loaded(page));
        return page;
    }
    bool loaded(AccessManagementPage* page)
    {
        const bool done = waitUntil([&] { return page->viewModel().snapshot() && !page->viewModel().loading(); });
        if (!done && page->viewModel().error())
            ADD_FAILURE() << "load failed: " << int(*page->viewModel().error());
        return done;
    }
    QStringList templateNames(AccessManagementPage* page) const
    {
        QStringList names;
        for (const AccessTemplate& t : page->viewModel().snapshot()->templates())
            names << t.name();
        return names;
    }
    QString templateId(AccessManagementPage* page, const QString& name) const
    {
        for (const AccessTemplate& t : page->viewModel().snapshot()->templates())
            if (t.name() == name)
                return t.id();
        return {};
    }
    void selectTab(int index)
    {
        visible<QTabBar>(QStringLiteral("accessTabs"))->setCurrentIndex(index);
        settle();
    }
    // A row's button by its element key, in the list on screen that holds it.
    struct RowButton {
        AccessRowList* list = nullptr;
        int row = -1;
        int button = -1;
    };
    RowButton rowButton(const QString& elementKey) const
    {
        RowButton found;
        for (AccessRowList* list : window ? window->findChildren<AccessRowList*>() : QList<AccessRowList*>())
            if (list->isVisible() && list->findButton(elementKey, &found.row, &found.button)) {
                found.list = list;
                return found;
            }
        return {};
    }
    // Whether the row's button is enabled; none when no row on screen has it.
    std::optional<bool> buttonEnabled(const QString& elementKey) const
    {
        const RowButton b = rowButton(elementKey);
        if (!b.list)
            return std::nullopt;
        return b.list->rows().row(b.row).buttons[std::size_t(b.button)].enabled;
    }
    // Presses the row's button with the mouse where it is painted, the row scrolled into view.
    void clickRow(const QString& elementKey)
    {
        ASSERT_TRUE(waitUntil([&] { return rowButton(elementKey).list != nullptr; })) << elementKey.toStdString();
        const RowButton b = rowButton(elementKey);
        b.list->scrollTo(b.list->rows().index(b.row));
        settle();
        const QRect square = b.list->buttonRect(b.row, b.button);
        ASSERT_TRUE(b.list->viewport()->rect().contains(square)) << elementKey.toStdString();
        QTest::mouseClick(b.list->viewport(), Qt::LeftButton, {}, square.center());
        settle();
    }
    void key(QWidget* target, Qt::Key k)
    {
        QTest::keyClick(target, k);
        settle();
    }
    QString shownText(const QString& name) const
    {
        auto* l = visible<QLabel>(name);
        return l ? l->text() : QStringLiteral("<not shown>");
    }
    QString snackText(QWidget* page) const
    {
        AppSnackBar* bar = AppSnackBarHost::of(page).current();
        return bar ? bar->message() : QStringLiteral("<none>");
    }
    bool dialogGone(const QString& name)
    {
        return waitUntil([&] { return !visible(name); });
    }
    void typePrefixes(const QString& field, const QString& text)
    {
        auto* f = visible<AccessPrefixField>(field);
        ASSERT_TRUE(f) << field.toStdString();
        f->editor()->setPlainText(text);
        settle();
    }
    void choose(QComboBox* combo, const QString& text)
    {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        Q_EMIT combo->activated(index);
        settle();
    }
    void scrollToEnd(const QString& dialog)
    {
        auto* frame = visible<AppDialog>(dialog);
        ASSERT_TRUE(frame) << dialog.toStdString();
        QScrollBar* bar = frame->contentArea()->verticalScrollBar();
        bar->setValue(bar->maximum());
        settle();
    }
    void screenshot(const QString& name)
    {
        const QString dirPath = TestPaths::build("/artifacts/access_journey");
        QDir().mkpath(dirPath);
        for (const auto& [theme, suffix] : {std::pair{&AppTheme::lightTheme(), "light"}, std::pair{&AppTheme::darkTheme(), "dark"}}) {
            AppTheme::apply(*theme);
            settle(Millis(300));
            const QImage image = window->grab().toImage();
            EXPECT_FALSE(image.isNull());
            EXPECT_TRUE(image.save(dirPath + QStringLiteral("/%1-%2.png").arg(name, QLatin1String(suffix))));
        }
        AppTheme::apply(AppTheme::lightTheme());
        settle(Millis(50));
    }

    QTemporaryDir dir;
    QSettingsKeyValueStore fileStore;
    LoopbackBackendServer backend;
    MemorySessionSecretStore keychain;
    std::unique_ptr<ServerService> server;
};
} // namespace

TEST_F(AccessManagementJourneyTest, AnAdministratorListsEditsCreatesAndDeletes)
{
    AccessManagementPage* page = openPage(true);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->shownUserIds(), (QStringList{"u1", "u3", "admin", "deputy", "u2", "u4", "u5"}));
    EXPECT_EQ(buttonEnabled(QStringLiteral("edit-user-admin")), false) << "management is kept in the console";
    EXPECT_EQ(buttonEnabled(QStringLiteral("edit-user-u2")), true);
    clickRow(QStringLiteral("edit-user-admin"));
    EXPECT_FALSE(visible(QStringLiteral("userAccessDialog"))) << "a disabled button does nothing";
    visible<QLineEdit>(QStringLiteral("accessUserSearch"))->setText(QStringLiteral("  U3 "));
    settle();
    EXPECT_EQ(page->shownUserIds(), QStringList{"u3"}) << "by id, whatever the name";
    visible<QLineEdit>(QStringLiteral("accessUserSearch"))->setText(QStringLiteral("ROO"));
    settle();
    EXPECT_EQ(page->shownUserIds(), QStringList{"admin"}) << "by name";
    visible<QLineEdit>(QStringLiteral("accessUserSearch"))->setText(QStringLiteral(" "));
    settle();
    EXPECT_EQ(page->shownUserIds().size(), 7) << "a blank search shows everyone";
    visible<QLineEdit>(QStringLiteral("accessUserSearch"))->clear();
    screenshot(QStringLiteral("page-users"));
    window->resize(420, 900);
    settle();
    screenshot(QStringLiteral("page-users-narrow"));
    window->resize(1280, 900);
    settle();
    selectTab(1);
    EXPECT_EQ(templateNames(page), (QStringList{"Admins", "Factory", "Service", "Spare"}));
    EXPECT_EQ(buttonEnabled(QStringLiteral("delete-template-factory")), false) << "a disabled policy still uses it";
    EXPECT_EQ(buttonEnabled(QStringLiteral("edit-template-admins")), false);
    EXPECT_EQ(buttonEnabled(QStringLiteral("delete-template-spare")), true);
    screenshot(QStringLiteral("page-templates"));
    selectTab(0);

    // A user's policy: bound to a template, one feature denied, typed prefixes normalised.
    clickRow(QStringLiteral("edit-user-u2"));
    ASSERT_TRUE(waitFor(QStringLiteral("userAccessDialog")));
    choose(visible<QComboBox>(QStringLiteral("template-")), QStringLiteral("Service"));
    ASSERT_TRUE(waitFor<QComboBox>(QStringLiteral("template-service")));
    choose(visible<QWidget>(QStringLiteral("access-feature-logs.read"))->findChild<QComboBox*>(), QStringLiteral("Deny"));
    typePrefixes(QStringLiteral("userAccessAdditions"), QStringLiteral("  AB \n\nAB\r\nCD"));
    screenshot(QStringLiteral("user-editor"));
    scrollToEnd(QStringLiteral("save-user-access-dialog"));
    EXPECT_EQ(visible<EffectiveAccessPreview>(QStringLiteral("access-effective-preview"))->prefixes(),
              (QStringList{"QV", "AB", "CD"}));
    EXPECT_EQ(visible<EffectiveAccessPreview>(QStringLiteral("access-effective-preview"))->featureNames(),
              (QStringList{"Read configuration", "Use local scripts"})) << "the denied feature is gone";
    screenshot(QStringLiteral("user-editor-preview"));
    click(QStringLiteral("save-user-access"));
    ASSERT_TRUE(dialogGone(QStringLiteral("userAccessDialog")));
    EXPECT_EQ(snackText(page), "Saved. Changes apply when the user next refreshes online.");
    const Json u2 = *backend.document("user_access", "u2");
    EXPECT_EQ(u2["template_id"], "service");
    EXPECT_EQ(u2["feature_removals"], strings({"logs.read"}));
    EXPECT_EQ(u2["feature_additions"], strings({"script.read"}));
    EXPECT_EQ(u2["ble_prefix_additions"], strings({"AB", "CD"}));
    ASSERT_TRUE(loaded(page));

    // A template edited, then a new one created and deleted again.
    selectTab(1);
    clickRow(QStringLiteral("edit-template-service"));
    ASSERT_TRUE(waitFor(QStringLiteral("accessTemplateDialog")));
    visible<QLineEdit>(QStringLiteral("access-template-name"))->setText(QStringLiteral(" Service desk "));
    visible<QCheckBox>(QStringLiteral("access-feature-charts.read"))->setChecked(true);
    screenshot(QStringLiteral("template-editor"));
    scrollToEnd(QStringLiteral("save-access-template-dialog"));
    screenshot(QStringLiteral("template-editor-preview"));
    click(QStringLiteral("save-access-template"));
    ASSERT_TRUE(dialogGone(QStringLiteral("accessTemplateDialog")));
    const Json service = *backend.document("access_templates", "service");
    EXPECT_EQ(service["name"], "Service desk");
    EXPECT_EQ(service["allow_features"], strings({"config.read", "logs.read", "charts.read"}));
    ASSERT_TRUE(loaded(page));

    click(QStringLiteral("accessNewTemplate"));
    ASSERT_TRUE(waitFor(QStringLiteral("accessTemplateDialog")));
    EXPECT_EQ(visible<AccessPrefixField>(QStringLiteral("accessTemplatePrefixes"))->editor()->toPlainText(), "ZWB");
    visible<QLineEdit>(QStringLiteral("access-template-name"))->setText(QStringLiteral("   "));
    auto creates = [&] {
        std::size_t n = 0;
        for (const RecordedRequest& r : backend.requestsTo("/databases/main/collections/access_templates/documents"))
            n += r.method == "POST";
        return n;
    };
    const std::size_t before = creates();
    click(QStringLiteral("save-access-template"));
    EXPECT_EQ(shownText(QStringLiteral("accessTemplateNameError")), "Enter a template name");
    typePrefixes(QStringLiteral("accessTemplatePrefixes"), QString(129, QLatin1Char('x')));
    visible<QLineEdit>(QStringLiteral("access-template-name"))->setText(QStringLiteral("Night shift"));
    click(QStringLiteral("save-access-template"));
    EXPECT_EQ(creates(), before) << "the form refuses before any request";
    EXPECT_EQ(shownText(QStringLiteral("accessTemplateNameError")), "<not shown>");
    typePrefixes(QStringLiteral("accessTemplatePrefixes"), QStringLiteral("NS\nNS\n"));
    visible<QCheckBox>(QStringLiteral("access-feature-logs.clear"))->setChecked(true);
    click(QStringLiteral("save-access-template"));
    ASSERT_TRUE(dialogGone(QStringLiteral("accessTemplateDialog")));
    ASSERT_TRUE(loaded(page));
    const QString night = templateId(page, QStringLiteral("Night shift"));
    ASSERT_FALSE(night.isEmpty());
    EXPECT_EQ((*backend.document("access_templates", night))["ble_prefixes"], strings({"NS"}));

    clickRow(QStringLiteral("delete-template-") + night);
    ASSERT_TRUE(waitFor(QStringLiteral("deleteTemplateDialog")));
    click(QStringLiteral("deleteTemplateConfirm"));
    EXPECT_TRUE(waitUntil([&] { return !backend.document("access_templates", night); }));
    ASSERT_TRUE(loaded(page));
    EXPECT_FALSE(templateNames(page).contains("Night shift"));
}

namespace {
// Whether the widget lies wholly inside the viewport of the scroll area around it.
bool inSight(QWidget* widget)
{
    QWidget* ancestor = widget ? widget->parentWidget() : nullptr;
    while (ancestor && !qobject_cast<QScrollArea*>(ancestor))
        ancestor = ancestor->parentWidget();
    auto* area = qobject_cast<QScrollArea*>(ancestor);
    if (!area)
        return widget != nullptr;
    const QRect inViewport(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
    return area->viewport()->rect().contains(inViewport);
}
} // namespace

TEST_F(AccessManagementJourneyTest, RefusedWritesShowTheirMessageAndChangeNothing)
{
    AccessManagementPage* page = openPage();
    ASSERT_TRUE(page);

    // The user became an administrator in the console after the page was loaded.
    clickRow(QStringLiteral("edit-user-u2"));
    ASSERT_TRUE(waitFor(QStringLiteral("userAccessDialog")));
    backend.putDocument("user_access", "u2", Json{{"feature_additions", strings({"access.manage"})}});
    auto arranged = accessDocuments(backend);
    click(QStringLiteral("save-user-access"));
    EXPECT_TRUE(waitUntil([&] { return visible(QStringLiteral("accessEditorError")); }));
    EXPECT_EQ(shownText(QStringLiteral("accessEditorError")), "Management access can only be configured in the console.");
    EXPECT_TRUE(waitUntil([&] { return inSight(visible(QStringLiteral("accessEditorError"))); }))
        << "the refusal is brought into view below the form";
    EXPECT_EQ(accessDocuments(backend), arranged);
    click(QStringLiteral("save-user-access-cancel"));
    ASSERT_TRUE(dialogGone(QStringLiteral("userAccessDialog")));

    // Another administrator created the user's first policy meanwhile.
    clickRow(QStringLiteral("edit-user-u3"));
    ASSERT_TRUE(waitFor(QStringLiteral("userAccessDialog")));
    backend.putDocument("user_access", "u3", Json{{"enabled", false}});
    backend.failNext("/databases/main/collections/user_access/documents/u3",
                     ScriptedAnswer::json(404, Json{{"message", "Document not found"}, {"code", 404}}), "GET");
    arranged = accessDocuments(backend);
    visible<QCheckBox>(QStringLiteral("access-feature-logs.read"))->setChecked(true);
    click(QStringLiteral("save-user-access"));
    EXPECT_TRUE(waitUntil([&] { return visible(QStringLiteral("accessEditorError")); }));
    EXPECT_EQ(shownText(QStringLiteral("accessEditorError")),
              "Another administrator created this record. Refresh the list before editing again.");
    EXPECT_TRUE(waitUntil([&] { return inSight(visible(QStringLiteral("accessEditorError"))); }));
    EXPECT_TRUE(visible<QCheckBox>(QStringLiteral("access-feature-logs.read"))->isChecked()) << "the edit is kept";
    EXPECT_EQ(accessDocuments(backend), arranged);
    click(QStringLiteral("save-user-access-cancel"));

    // Another account signs in between the two confirmations of a template save.
    selectTab(1);
    clickRow(QStringLiteral("edit-template-spare"));
    ASSERT_TRUE(waitFor(QStringLiteral("accessTemplateDialog")));
    visible<QLineEdit>(QStringLiteral("access-template-name"))->setText(QStringLiteral("Renamed"));
    backend.onNext("/databases/main/collections/access_templates/documents/spare", [&] { backend.switchSessionsTo("deputy"); },
                   "GET");
    arranged = accessDocuments(backend);
    click(QStringLiteral("save-access-template"));
    EXPECT_TRUE(waitUntil([&] { return visible(QStringLiteral("accessEditorError")); }));
    EXPECT_EQ(shownText(QStringLiteral("accessEditorError")),
              "Online management access or database permissions are missing. Check the account configuration in the console.");
    EXPECT_FALSE(visible(QStringLiteral("save-access-template"))->isEnabled()) << "locked";
    EXPECT_EQ(visible<QLineEdit>(QStringLiteral("access-template-name"))->text(), "Renamed");
    EXPECT_EQ(accessDocuments(backend), arranged);
    click(QStringLiteral("save-access-template-cancel"));
    ASSERT_TRUE(dialogGone(QStringLiteral("accessTemplateDialog")));
    backend.switchSessionsTo("admin");
    run(server->refreshAccess());

    // A template bound by someone else after the list was read.
    click(QStringLiteral("accessRefresh"));
    ASSERT_TRUE(loaded(page));
    backend.putDocument("user_access", "u3", Json{{"template_id", "spare"}});
    arranged = accessDocuments(backend);
    clickRow(QStringLiteral("delete-template-spare"));
    ASSERT_TRUE(waitFor(QStringLiteral("deleteTemplateDialog")));
    click(QStringLiteral("deleteTemplateConfirm"));
    EXPECT_TRUE(waitUntil([&] { return snackText(page) == "This template is in use and cannot be deleted."; }));
    EXPECT_EQ(accessDocuments(backend), arranged);

    // A malformed record is shown as invalid data, and the page recovers once it is mended.
    backend.putDocument("user_access", "u6", Json{{"enabled", "yes"}, {"feature_additions", strings({"access.manage"})}});
    click(QStringLiteral("accessRefresh"));
    auto* state = waitFor<AppEmptyState>(QStringLiteral("accessErrorState"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->messageLabel()->text(), "Invalid permission configuration. Check the console data.");
    EXPECT_FALSE(page->viewModel().locked());
    backend.removeDocument("user_access", "u6");
    click(QStringLiteral("accessRetry"));
    EXPECT_TRUE(loaded(page));
}

TEST_F(AccessManagementJourneyTest, LosingTheRightEmptiesAndLocksThePage)
{
    AccessManagementPage* page = openPage();
    ASSERT_TRUE(page);
    backend.putDocument("user_access", "admin", Json{{"feature_additions", strings({"config.read"})}});
    run(server->refreshAccess());
    settle();
    EXPECT_TRUE(page->viewModel().locked());
    auto* state = waitFor<AppEmptyState>(QStringLiteral("accessErrorState"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->messageLabel()->text(),
              "Online management access or database permissions are missing. Check the account configuration in the console.");
    click(QStringLiteral("accessBack"));
    EXPECT_TRUE(waitUntil([&] { return !visible(QStringLiteral("accessManagementPage")); }));
    EXPECT_FALSE(visible(QStringLiteral("accessManagementButton"))) << "the panel no longer offers the page";
}

// Answers cut inside their head: a delete that was done is read back as done, and the list
// no longer shows the template; a new template whose save cannot be confirmed is saved again
// from the same editor, and there is one of it.
TEST_F(AccessManagementJourneyTest, WritesWhoseAnswerWasCutShowWhatIsStored)
{
    AccessManagementPage* page = openPage();
    ASSERT_TRUE(page);
    selectTab(1);
    const QByteArray templates = "/databases/main/collections/access_templates/documents";
    // Each request on a connection opened for it: a kept one that breaks off may take a
    // write again.
    backend.http.setKeepAlive(false);
    backend.cutNext(templates + "/spare", "DELETE");
    clickRow(QStringLiteral("delete-template-spare"));
    ASSERT_TRUE(waitFor(QStringLiteral("deleteTemplateDialog")));
    click(QStringLiteral("deleteTemplateConfirm"));
    EXPECT_TRUE(waitUntil([&] { return !page->viewModel().loading() && page->viewModel().snapshot()
                                       && !templateNames(page).contains("Spare"); }));
    EXPECT_FALSE(backend.document("access_templates", "spare"));
    EXPECT_EQ(snackText(page), "<none>") << "nothing failed";
    std::size_t deletes = 0;
    for (const RecordedRequest& r : backend.requestsTo("/databases/main/collections/access_templates/documents/spare"))
        deletes += r.method == "DELETE";
    EXPECT_EQ(deletes, 1u);

    click(QStringLiteral("accessNewTemplate"));
    ASSERT_TRUE(waitFor(QStringLiteral("accessTemplateDialog")));
    visible<QLineEdit>(QStringLiteral("access-template-name"))->setText(QStringLiteral("Night Shift"));
    backend.cutNext(templates, "POST");
    backend.onNext(templates, [&] {
        // The read-back of the new record finds the backend gone for a moment.
        backend.failAlways(templates + "/", ScriptedAnswer::closed(), "GET");
    }, "POST");
    click(QStringLiteral("save-access-template"));
    EXPECT_TRUE(waitUntil([&] { return visible(QStringLiteral("accessEditorError")); }));
    backend.clearFailures();
    EXPECT_EQ(shownText(QStringLiteral("accessEditorError")), "Network unavailable. Your edits are retained; reconnect and retry.");
    screenshot(QStringLiteral("template-editor-cut-answer"));
    click(QStringLiteral("save-access-template"));
    ASSERT_TRUE(dialogGone(QStringLiteral("accessTemplateDialog")));
    ASSERT_TRUE(loaded(page));
    EXPECT_EQ(templateNames(page).count("Night Shift"), 1);
    int stored = 0;
    for (const Json& d : backend.documents("access_templates"))
        stored += d.value("name", "") == "Night Shift" ? 1 : 0;
    EXPECT_EQ(stored, 1) << "no duplicate";
}

// The lists in Chinese, by the keyboard alone: Tab from the search into the user list, the
// arrows to a row, Enter to edit it (not a protected one), Delete on a template that no one
// uses (not on one in use); a screen reader reads each row as one text.
TEST_F(AccessManagementJourneyTest, TheListsReadAndAnswerTheKeyboardInChinese)
{
    AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
    AccessManagementPage* page = openPage();
    ASSERT_TRUE(page);
    AccessRowList* users = page->userList();
    ASSERT_TRUE(waitUntil([&] { return users->isVisible() && users->rows().rowCount() == 7; }));
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(users);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->text(QAccessible::Name), "用户授权");
    ASSERT_EQ(table->childCount(), 7);
    EXPECT_EQ(table->child(0)->text(QAccessible::Name), "Ann · u1 · Service");
    EXPECT_EQ(table->child(1)->text(QAccessible::Name), "Cleo · u3 · 未授权");
    EXPECT_EQ(table->child(2)->text(QAccessible::Name), "Root · admin · 单独授权 · 管理资格由后台维护");
    EXPECT_EQ(table->child(6)->text(QAccessible::Name), "u5 · 绑定模板不存在，请选择可用模板。");
    screenshot(QStringLiteral("page-users-zh"));

    auto* search = visible<QLineEdit>(QStringLiteral("accessUserSearch"));
    search->setFocus();
    settle();
    key(search, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), users) << "Tab leads from the search into the list";
    EXPECT_EQ(users->currentIndex().row(), 0);
    for (int i = 0; i < 4; ++i)
        key(users, Qt::Key_Down);
    ASSERT_EQ(users->currentIndex().data(AccessRowListModel::KeyRole).toString(), "u2");
    screenshot(QStringLiteral("page-users-keyboard-zh"));
    key(users, Qt::Key_Return);
    ASSERT_TRUE(waitFor(QStringLiteral("userAccessDialog"))) << "Enter edits the row";
    click(QStringLiteral("save-user-access-cancel"));
    ASSERT_TRUE(dialogGone(QStringLiteral("userAccessDialog")));
    users->setFocus();
    key(users, Qt::Key_Up);
    key(users, Qt::Key_Up);
    ASSERT_EQ(users->currentIndex().data(AccessRowListModel::KeyRole).toString(), "admin");
    key(users, Qt::Key_Space);
    EXPECT_FALSE(visible(QStringLiteral("userAccessDialog"))) << "a protected user is not edited";
    // A narrow window: the long lines wrap or are cut within the cards.
    window->resize(420, 900);
    settle();
    screenshot(QStringLiteral("page-users-narrow-zh"));
    window->resize(1280, 900);
    settle();

    selectTab(1);
    AccessRowList* templates = page->templateList();
    ASSERT_TRUE(waitUntil([&] { return templates->isVisible() && templates->rows().rowCount() == 4; }));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(templates)->child(0)->text(QAccessible::Name),
              "Admins · 1 个账号使用 · 管理资格由后台维护");
    screenshot(QStringLiteral("page-templates-zh"));
    templates->setFocus();
    settle();
    key(templates, Qt::Key_End);
    ASSERT_EQ(templates->currentIndex().data(AccessRowListModel::KeyRole).toString(), "spare");
    key(templates, Qt::Key_Delete);
    ASSERT_TRUE(waitFor(QStringLiteral("deleteTemplateDialog"))) << "Delete asks to delete the unused template";
    click(QStringLiteral("deleteTemplateCancel"));
    ASSERT_TRUE(dialogGone(QStringLiteral("deleteTemplateDialog")));
    EXPECT_TRUE(backend.document("access_templates", "spare")) << "cancelled";
    templates->setFocus();
    key(templates, Qt::Key_Up);
    key(templates, Qt::Key_Up);
    ASSERT_EQ(templates->currentIndex().data(AccessRowListModel::KeyRole).toString(), "factory");
    key(templates, Qt::Key_Delete);
    EXPECT_FALSE(visible(QStringLiteral("deleteTemplateDialog"))) << "a template in use is not deleted";
    key(templates, Qt::Key_Enter);
    EXPECT_TRUE(waitFor(QStringLiteral("accessTemplateDialog"))) << "Enter edits the template";
    click(QStringLiteral("save-access-template-cancel"));
    EXPECT_TRUE(dialogGone(QStringLiteral("accessTemplateDialog")));
}
