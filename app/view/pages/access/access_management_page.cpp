/*
 * Lists users and permission templates for an administrator and opens the dialogs that edit or
 * delete them. The view model's changed signal runs rebuild(), which picks one of four body pages
 * and hands the snapshot's rows to the two lists. A row action comes back as an id, is looked up
 * in the current snapshot and starts a coroutine that awaits a dialog; after a successful save the
 * data is loaded again. The page can be closed during such a wait, so the coroutines check a
 * QPointer before they use the page again.
 */
#include "view/pages/access/access_management_page.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "appwrite/access_management_service.h"
#include "appwrite/appwrite_exception.h"
#include "appwrite/server_service.h"
#include "appwrite/user_permissions.h"
#include "core/fire_and_forget.h"
#include "core/required.h"
#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/pages/access/access_row_list.h"
#include "view/pages/access/access_rows.h"
#include "view/pages/access/access_template_dialog.h"
#include "view/pages/access/user_access_dialog.h"
#include "view/widgets/access_icons.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_empty_state.h"
#include "view/widgets/app_loading_state.h"
#include "view/widgets/app_page_route.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/workspace_icons.h"
#include "view_model/access_management_view_model.h"

namespace {
constexpr int kMaxWidth = 1440;

// The values are cast to int and used as indexes into _body, so their order must match the order
// in which the constructor adds the pages: loading is 0, error 1, nothing 2 and content 3.
enum class Body { loading, error, nothing, content };

QLabel* plain(const QString& text, QWidget* parent, const QString& objectName = {})
{
    auto* l = new QLabel(text, parent);
    // Names entered by users can reach this label; as plain text, any markup in them is shown
    // literally.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!objectName.isEmpty())
        l->setObjectName(objectName);
    return l;
}

QToolButton* iconButton(const QIcon& icon, const QString& tooltip, const QString& objectName, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setIcon(icon);
    b->setIconSize(QSize(20, 20));
    b->setToolTip(tooltip);
    b->setObjectName(objectName);
    b->setAutoRaise(true);
    return b;
}

// A list with its empty state in its place when it has no rows.
QStackedWidget* listWithEmptyState(AccessRowList* list, AppEmptyState* empty, QWidget* parent)
{
    auto* stack = new QStackedWidget(parent);
    auto* listHolder = new QWidget(stack);
    auto* listColumn = new QVBoxLayout(listHolder);
    listColumn->setContentsMargins(0, 8, 0, 0);
    listColumn->addWidget(list);
    // Added first and so index 0, with the empty state at index 1. rebuildUsers() and
    // rebuildTemplates() select by these numbers.
    stack->addWidget(listHolder);
    auto* emptyHolder = new QWidget(stack);
    auto* emptyColumn = new QVBoxLayout(emptyHolder);
    emptyColumn->setContentsMargins(16, 8, 16, 16);
    emptyColumn->addWidget(empty);
    emptyColumn->addStretch(1);
    stack->addWidget(emptyHolder);
    return stack;
}

// Empties the layout for reuse. takeAt() hands over the item, which does not own its widget, so
// both need deleting. The widget goes later because its own signal, such as a click on the retry
// button, may still be running.
void clear(QVBoxLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace

// Static because the editor dialogs show the same texts for their failures. The switch has no
// default, so a compiler that warns about unhandled enum values can point out a new error without
// a text.
QString AccessManagementPage::_errorText(ManagementError error)
{
    switch (error) {
    case ManagementError::permission:
        return tr2("Online management access or database permissions are missing. Check the account configuration in the console.",
                   "没有在线管理权限或后台读写权限，请在后台核对账号配置。");
    case ManagementError::network:
        return tr2("Network unavailable. Your edits are retained; reconnect and retry.", "网络暂不可用。输入内容已保留，请联网后重试。");
    case ManagementError::invalidData:
        return tr2("Invalid permission configuration. Check the console data.", "权限配置无效，请检查后台数据。");
    case ManagementError::protectedConfiguration:
        return tr2("Management access can only be configured in the console.", "管理资格仅能在后台配置。");
    case ManagementError::templateInUse:
        return tr2("This template is in use and cannot be deleted.", "模板正在被使用，不能删除。");
    case ManagementError::missingTemplate:
        return access_rows::missingTemplateText();
    case ManagementError::conflict:
        return tr2("Another administrator created this record. Refresh the list before editing again.",
                   "记录已由其他管理员创建。请刷新列表后重新编辑。");
    case ManagementError::server:
        return tr2("Request failed. Check the collection configuration and retry.", "保存失败，请检查后台集合配置后重试。");
    }
    return {};
}

AccessManagementPage::AccessManagementPage(Dependencies dependencies, QWidget* parent)
    : QWidget(parent),
      _server(required(dependencies.server, "server")),
      _permissions(required(dependencies.permissions, "permissions"))
{
    setObjectName(QStringLiteral("accessManagementPage"));
    new AppSnackBarHost(this);
    _service = AccessManagementService::forServer(_server);
    _viewModel = new AccessManagementViewModel(_service, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // buildTopBar() creates _refresh and _tabs, so it has to run before the tab connection below
    // and before the first rebuild().
    layout->addWidget(buildTopBar());

    _body = new QStackedWidget(this);
    _body->setObjectName(QStringLiteral("accessBody"));
    _body->addWidget(new AppLoadingState(tr2("Loading...", "加载中..."), 60, _body));
    _errorHolder = new QWidget(_body);
    _errorHolder->setObjectName(QStringLiteral("accessError"));
    new QVBoxLayout(_errorHolder);
    _body->addWidget(_errorHolder);
    // The blank page for Body::nothing, shown when there is neither an error nor a snapshot.
    _body->addWidget(new QWidget(_body));

    _tabPages = new QStackedWidget(_body);
    auto* users = new QWidget(_tabPages);
    auto* usersLayout = new QVBoxLayout(users);
    usersLayout->setContentsMargins(0, 12, 0, 0);
    usersLayout->setSpacing(4);
    _searchField = new QLineEdit(users);
    _searchField->setObjectName(QStringLiteral("accessUserSearch"));
    _searchField->setPlaceholderText(tr2("Search name or user ID", "搜索名称或用户 ID"));
    _searchField->addAction(AccessIcons::icon(AccessGlyph::search), QLineEdit::LeadingPosition);
    _searchField->setMaximumWidth(kMaxWidth - 32);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 0, 16, 0);
    searchRow->addWidget(_searchField);
    usersLayout->addLayout(searchRow);
    _userList = new AccessRowList(users);
    _userList->setObjectName(QStringLiteral("accessUserList"));
    auto* noUsers = new AppEmptyState({.icon = AccessIcons::icon(AccessGlyph::people),
                                       .message = tr2("Users appear after their first sign-in. Existing grants are also listed.",
                                                      "用户首次登录后会出现在这里。已有授权也会列出。")});
    noUsers->setObjectName(QStringLiteral("accessUsersEmpty"));
    _userBody = listWithEmptyState(_userList, noUsers, users);
    usersLayout->addWidget(_userBody, 1);
    connect(_userList, &AccessRowList::actionRequested, this,
            &AccessManagementPage::_userAction);
    // Typing filters the snapshot already held and starts no load. The text is kept in _search so
    // that later rebuilds apply the same filter.
    connect(_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        _search = text;
        rebuildUsers();
    });
    // The order of these pages must match the tabs from buildTopBar(), users at 0 and templates at
    // 1, because the tab index is passed straight to this stack.
    _tabPages->addWidget(users);

    auto* templates = new QWidget(_tabPages);
    auto* templatesLayout = new QVBoxLayout(templates);
    templatesLayout->setContentsMargins(0, 12, 0, 0);
    templatesLayout->setSpacing(4);
    _newTemplate = new QPushButton(AccessIcons::icon(AccessGlyph::add), tr2("New template", "新建模板"), templates);
    _newTemplate->setObjectName(QStringLiteral("accessNewTemplate"));
    _newTemplate->setProperty("appButton", QStringLiteral("filled"));
    connect(_newTemplate, &QPushButton::clicked, this,
            [this] { fireAndForget(_editTemplate(std::nullopt), "new access template"); });
    auto* addRow = new QHBoxLayout;
    addRow->setContentsMargins(16, 0, 16, 0);
    addRow->addStretch(1);
    addRow->addWidget(_newTemplate);
    templatesLayout->addLayout(addRow);
    _templateList = new AccessRowList(templates);
    _templateList->setObjectName(QStringLiteral("accessTemplateList"));
    auto* noTemplates = new AppEmptyState({.icon = WorkspaceIcons::icon(WorkspaceGlyph::tune),
                                           .message = tr2("Create a template to share permissions across similar users.",
                                                          "创建一个模板，供相似用户共用。")});
    noTemplates->setObjectName(QStringLiteral("accessTemplatesEmpty"));
    _templateBody = listWithEmptyState(_templateList, noTemplates, templates);
    templatesLayout->addWidget(_templateBody, 1);
    connect(_templateList, &AccessRowList::actionRequested, this,
            &AccessManagementPage::_templateAction);
    _tabPages->addWidget(templates);
    _body->addWidget(_tabPages);
    layout->addWidget(_body, 1);

    connect(_tabs, &QTabBar::currentChanged, _tabPages, &QStackedWidget::setCurrentIndex);
    connect(_viewModel, &AccessManagementViewModel::changed, this, &AccessManagementPage::rebuild);
    connect(&_permissions, &UserPermissions::changed, this, &AccessManagementPage::_accessChanged);
    // Data may have changed elsewhere while the application was in the background, so it is loaded
    // again on each return to the active state.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            fireAndForget(_viewModel->load(), "access management reload");
    });
    // Puts the body and the refresh button into a state that fits the view model before the load
    // starts; later updates arrive through changed.
    rebuild();
    fireAndForget(_viewModel->load(), "access management load");
}

AccessManagementPage::~AccessManagementPage()
{
    // Done by hand because QObject drops connections only in its own destructor, after this
    // class's members are gone. It also comes before dispose(), so that a permission change can no
    // longer call revoke() on a disposed view model.
    disconnect(&_permissions, nullptr, this, nullptr);
    _viewModel->dispose();
}

QWidget* AccessManagementPage::buildTopBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("accessTopBar"));
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(8, 8, 8, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    auto* back = iconButton(AccessIcons::icon(AccessGlyph::back), tr2("Back", "返回"), QStringLiteral("accessBack"), bar);
    connect(back, &QToolButton::clicked, this, [this] { closeAppPage(this); });
    row->addWidget(back);
    QLabel* title = plain(tr2("Permission management", "权限管理"), bar, QStringLiteral("accessTitle"));
    QFont font = title->font();
    font.setBold(true);
    // Scales the default size instead of fixing one, so the title follows the font settings: 10 pt
    // becomes 13 pt.
    font.setPointSizeF(font.pointSizeF() * 1.3);
    title->setFont(font);
    row->addWidget(title, 1);
    _refresh = iconButton(WorkspaceIcons::icon(WorkspaceGlyph::refresh), tr2("Retry", "重试"),
                          QStringLiteral("accessRefresh"), bar);
    connect(_refresh, &QToolButton::clicked, this, [this] { fireAndForget(_viewModel->load(), "access management retry"); });
    row->addWidget(_refresh);
    column->addLayout(row);
    _tabs = new QTabBar(bar);
    _tabs->setObjectName(QStringLiteral("accessTabs"));
    _tabs->addTab(tr2("User access", "用户授权"));
    _tabs->addTab(tr2("Permission templates", "权限模板"));
    _tabs->setExpanding(false);
    _tabs->setDrawBase(false);
    column->addWidget(_tabs);
    return bar;
}

void AccessManagementPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The colour is read at each paint, so a theme change needs only a repaint here.
    p.fillRect(rect(), AppTheme::current().pageBackground);
}

void AccessManagementPage::changeEvent(QEvent* event)
{
    // Deferred so that the lists and messages are not replaced while Qt is still delivering the
    // change event.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange)
        scheduleRebuild();
    QWidget::changeEvent(event);
}

void AccessManagementPage::_accessChanged()
{
    // While permissions are loading the answer is not final, and acting on it could empty the page
    // for nothing. As long as the right is granted nothing happens, even offline. Without it, the
    // cache decides the reason: offline is reported as a network error, online as a missing
    // permission.
    if (_permissions.loading() || _permissions.allows(AppFeature::accessManage))
        return;
    _viewModel->revoke(_permissions.isUsingOfflineCache() ? ManagementError::network : ManagementError::permission);
}

void AccessManagementPage::rebuild()
{
    const AccessManagementViewModel& vm = *_viewModel;
    _refresh->setEnabled(!vm.loading());
    // The order of the checks sets their priority: loading hides an earlier error, and an error
    // hides a snapshot. The list rows stay untouched while loading, so the next result can be
    // applied to them as changes.
    if (vm.loading()) {
        _body->setCurrentIndex(int(Body::loading));
        return;
    }
    if (const std::optional<ManagementError> error = vm.error()) {
        // Only switching the page would leave the old rows in the models, where shownUserIds() and
        // the list accessors could still reach them.
        _userList->rows().setRows({});
        _templateList->rows().setRows({});
        // The error view is made anew each time, so its text fits the current error and language.
        // The cast holds because the constructor gives _errorHolder a QVBoxLayout.
        clear(static_cast<QVBoxLayout*>(_errorHolder->layout()));
        auto* retry = new QPushButton(tr2("Retry", "重试"));
        retry->setObjectName(QStringLiteral("accessRetry"));
        retry->setProperty("appButton", QStringLiteral("text"));
        connect(retry, &QPushButton::clicked, this, [this] { fireAndForget(_viewModel->load(), "access management retry"); });
        auto* state = new AppEmptyState({.icon = WorkspaceIcons::icon(WorkspaceGlyph::lock),
                                         .message = _errorText(*error),
                                         .action = retry},
                                        _errorHolder);
        state->setObjectName(QStringLiteral("accessErrorState"));
        _errorHolder->layout()->addWidget(state);
        _body->setCurrentIndex(int(Body::error));
        return;
    }
    if (!vm.snapshot()) {
        // Withdrawn data is not kept behind the page either.
        _userList->rows().setRows({});
        _templateList->rows().setRows({});
        _body->setCurrentIndex(int(Body::nothing));
        return;
    }
    // The lists are filled before the content page is raised, so outdated rows do not show first.
    rebuildUsers();
    rebuildTemplates();
    _body->setCurrentIndex(int(Body::content));
}

QStringList AccessManagementPage::shownUserIds() const { return _userList->rows().keys(); }

// Both lists take the rows as changes: a refresh that changed one user touches that row only.
void AccessManagementPage::rebuildUsers()
{
    // The search field can call this while no snapshot is held. The text is then only remembered
    // in _search and takes effect at the next rebuild with data.
    const std::optional<AccessManagementSnapshot>& snapshot = _viewModel->snapshot();
    if (!snapshot)
        return;
    _userList->rows().setRows(access_rows::users(*snapshot, _search, _viewModel->locked()));
    _userList->setAccessibleName(_tabs->tabText(0));
    // Counts the rows left after the search, so a search without a match shows the empty state
    // just as an empty user list does.
    _userBody->setCurrentIndex(_userList->rows().rowCount() > 0 ? 0 : 1);
}

void AccessManagementPage::rebuildTemplates()
{
    // The same locked state is passed to the rows below, so the button and the row actions follow
    // one source.
    _newTemplate->setEnabled(!_viewModel->locked());
    const std::optional<AccessManagementSnapshot>& snapshot = _viewModel->snapshot();
    if (!snapshot)
        return;
    _templateList->rows().setRows(access_rows::templates(*snapshot, _viewModel->locked()));
    _templateList->setAccessibleName(_tabs->tabText(1));
    _templateBody->setCurrentIndex(_templateList->rows().rowCount() > 0 ? 0 : 1);
}

void AccessManagementPage::_userAction(const QString& userId, AccessRowAction action)
{
    const std::optional<AccessManagementSnapshot>& snapshot = _viewModel->snapshot();
    if (!snapshot || action != AccessRowAction::edit)
        return;
    // The row knows only its id, and the snapshot may have been replaced since the row was made;
    // an id that is gone is ignored. _editUser() takes the user by value, because a reference into
    // the snapshot could dangle while its dialog is open.
    for (const ManagedUser& user : snapshot->users())
        if (user.id == userId) {
            fireAndForget(_editUser(user), "edit user access");
            return;
        }
}

void AccessManagementPage::_templateAction(const QString& templateId, AccessRowAction action)
{
    const std::optional<AccessManagementSnapshot>& snapshot = _viewModel->snapshot();
    const AccessTemplate* entry = snapshot ? snapshot->findTemplate(templateId) : nullptr;
    if (!entry)
        return;
    // Any action other than edit ends in the delete branch, so a new AccessRowAction needs its own
    // case here. Both coroutines receive a copy of the entry, not the pointer into the snapshot.
    if (action == AccessRowAction::edit)
        fireAndForget(_editTemplate(*entry), "edit access template");
    else
        fireAndForget(_deleteTemplate(*entry), "delete access template");
}

QCoro::Task<void> AccessManagementPage::_saved()
{
    QPointer<AccessManagementPage> self(this);
    showAppSnackBar(this, tr2("Saved. Changes apply when the user next refreshes online.", "授权已保存，用户下次联网刷新时生效。"),
                    AppFeedbackTone::success);
    AccessManagementViewModel* vm = _viewModel;
    // Loads again so that the lists show what was stored. No page member is read after this await,
    // so the page may be closed before the load ends.
    co_await vm->load();
    Q_UNUSED(self);
}

QCoro::Task<void> AccessManagementPage::_editUser(ManagedUser user)
{
    // The method is public and can be called without a row action, so it checks for itself that
    // there is a snapshot to read templates from.
    if (!_viewModel->snapshot())
        co_return;
    QPointer<AccessManagementPage> self(this);
    // Copied before the await: a reload or a lost right can replace or drop the snapshot while the
    // dialog is open.
    std::vector<AccessTemplate> templates = _viewModel->snapshot()->templates();
    const bool saved = co_await UserAccessDialog::open(this, user, std::move(templates), _service, _permissions);
    // A cancelled dialog changes nothing and needs no reload. If the page is gone, _saved() must
    // not run, since it uses the page for its message.
    if (!self || !saved)
        co_return;
    co_await _saved();
}

// Without a value the dialog creates a new template; with one it edits that template. Either way a
// save leads to the same reload.
QCoro::Task<void> AccessManagementPage::_editTemplate(std::optional<AccessTemplate> accessTemplate)
{
    QPointer<AccessManagementPage> self(this);
    const bool saved = co_await AccessTemplateDialog::open(this, std::move(accessTemplate), _service, _permissions);
    if (!self || !saved)
        co_return;
    co_await _saved();
}

// The template is taken by value, so its name and id stay valid while the question is open, even
// if the snapshot changes meanwhile.
QCoro::Task<void> AccessManagementPage::_deleteTemplate(AccessTemplate accessTemplate)
{
    QPointer<AccessManagementPage> self(this);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(plain(accessTemplate.name() + QLatin1Char('\n') + tr2("This deletion cannot be undone.", "删除后无法恢复。"),
                            content, QStringLiteral("deleteTemplateMessage")));
    auto* cancel = new QPushButton(tr2("Cancel", "取消"));
    cancel->setObjectName(QStringLiteral("deleteTemplateCancel"));
    cancel->setProperty("appButton", QStringLiteral("text"));
    auto* confirm = new QPushButton(tr2("Delete template", "删除模板"));
    confirm->setObjectName(QStringLiteral("deleteTemplateConfirm"));
    confirm->setProperty("appButton", QStringLiteral("filled"));
    auto* dialog = new AppDialog({.title = tr2("Delete template", "删除模板"),
                                  .icon = AccessIcons::icon(AccessGlyph::remove),
                                  .content = content,
                                  .actions = {cancel, confirm},
                                  .tone = AppFeedbackTone::info,
                                  .maxWidth = 560,
                                  .closeButton = true});
    dialog->setObjectName(QStringLiteral("deleteTemplateDialog"));
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(false); });
    connect(confirm, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
    auto shown = showAppDialog(this, dialog);
    const QVariant answer = co_await std::move(shown);
    // Deletes only on an explicit true from the confirm button; any other result counts as a
    // refusal. The self check comes first because _viewModel is read next.
    if (!self || answer != QVariant(true))
        co_return;
    AccessManagementViewModel* vm = _viewModel;
    // An empty result means success. Nothing is reloaded or removed from the list here; the page
    // updates only through the view model's changed signal.
    const std::optional<ManagementError> failure = co_await vm->deleteTemplate(accessTemplate.id());
    // Checked a second time because the page can also be closed while the deletion is running, and
    // the message needs it as its host. Success shows no message.
    if (self && failure)
        showAppSnackBar(this, _errorText(*failure), AppFeedbackTone::danger);
}
