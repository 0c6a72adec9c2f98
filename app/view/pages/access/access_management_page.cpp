#include "view/pages/access/access_management_page.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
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

enum class Body { loading, error, nothing, content };

QLabel* plain(const QString& text, QWidget* parent, const QString& objectName = {})
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!objectName.isEmpty())
        l->setObjectName(objectName);
    return l;
}

QLabel* colored(const QString& text, const QColor& color, QWidget* parent, const QString& objectName = {})
{
    QLabel* l = plain(text, parent, objectName);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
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

// A scrolling column, width-limited and centred.
QScrollArea* scrollingColumn(QVBoxLayout*& list, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget;
    holder->setMaximumWidth(kMaxWidth);
    list = new QVBoxLayout(holder);
    list->setContentsMargins(16, 8, 16, 16);
    list->setSpacing(10);
    scroll->setWidget(holder);
    scroll->viewport()->setAutoFillBackground(false);
    holder->setAutoFillBackground(false);
    return scroll;
}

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

QString managementNote() { return tr2("Management access is configured in the console", "管理资格由后台维护"); }
QString missingText() { return tr2("The bound template is missing. Select an available template.", "绑定模板不存在，请选择可用模板。"); }
} // namespace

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
        return missingText();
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
    layout->addWidget(buildTopBar());

    _body = new QStackedWidget(this);
    _body->setObjectName(QStringLiteral("accessBody"));
    _body->addWidget(new AppLoadingState(tr2("Loading...", "加载中..."), 60, _body));
    _errorHolder = new QWidget(_body);
    _errorHolder->setObjectName(QStringLiteral("accessError"));
    new QVBoxLayout(_errorHolder);
    _body->addWidget(_errorHolder);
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
    usersLayout->addWidget(scrollingColumn(_userList, users), 1);
    connect(_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        _search = text;
        rebuildUsers();
    });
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
    templatesLayout->addWidget(scrollingColumn(_templateList, templates), 1);
    _tabPages->addWidget(templates);
    _body->addWidget(_tabPages);
    layout->addWidget(_body, 1);

    connect(_tabs, &QTabBar::currentChanged, _tabPages, &QStackedWidget::setCurrentIndex);
    connect(_viewModel, &AccessManagementViewModel::changed, this, &AccessManagementPage::rebuild);
    connect(&_permissions, &UserPermissions::changed, this, &AccessManagementPage::_accessChanged);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            fireAndForget(_viewModel->load(), "access management reload");
    });
    rebuild();
    fireAndForget(_viewModel->load(), "access management load");
}

AccessManagementPage::~AccessManagementPage()
{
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
    p.fillRect(rect(), AppTheme::current().pageBackground);
}

void AccessManagementPage::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        scheduleRebuild();
    QWidget::changeEvent(event);
}

void AccessManagementPage::_accessChanged()
{
    if (_permissions.loading() || _permissions.allows(AppFeature::accessManage))
        return;
    _viewModel->revoke(_permissions.isUsingOfflineCache() ? ManagementError::network : ManagementError::permission);
}

void AccessManagementPage::rebuild()
{
    const AccessManagementViewModel& vm = *_viewModel;
    _refresh->setEnabled(!vm.loading());
    if (vm.loading()) {
        _body->setCurrentIndex(int(Body::loading));
        return;
    }
    if (const std::optional<ManagementError> error = vm.error()) {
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
        _body->setCurrentIndex(int(Body::nothing));
        return;
    }
    rebuildUsers();
    rebuildTemplates();
    _body->setCurrentIndex(int(Body::content));
}

void AccessManagementPage::rebuildUsers()
{
    clear(_userList);
    _shownUsers.clear();
    const std::optional<AccessManagementSnapshot>& snapshot = _viewModel->snapshot();
    if (!snapshot)
        return;
    const QColor accent = AppTheme::current().colors.accent;
    const QColor muted = AppTheme::current().colors.muted;
    const QString filter = _search.trimmed().toLower();
    for (const ManagedUser& user : snapshot->users()) {
        if (!filter.isEmpty() && !user.id.toLower().contains(filter) && !user.name.toLower().contains(filter))
            continue;
        _shownUsers << user.id;
        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel* name = plain(user.name.isEmpty() ? user.id : user.name, body, QStringLiteral("accessUserName"));
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        texts->addWidget(name);
        if (!user.name.isEmpty()) {
            QLabel* id = colored(user.id, muted, body, QStringLiteral("accessUserId"));
            id->setTextInteractionFlags(Qt::TextSelectableByMouse);
            texts->addWidget(id);
        }
        QString status;
        if (!user.policy)
            status = tr2("Unassigned", "未授权");
        else if (!user.policy->enabled())
            status = tr2("Access disabled", "授权停用");
        else if (!user.policy->templateId().isEmpty()) {
            const AccessTemplate* bound = snapshot->findTemplate(user.policy->templateId());
            status = bound ? bound->name() : missingText();
        } else
            status = tr2("Individual permissions", "单独授权");
        texts->addWidget(colored(status, accent, body, QStringLiteral("accessUserStatus")));
        const bool isProtected = snapshot->isProtected(user);
        if (isProtected) {
            QLabel* note = colored(managementNote(), muted, body, QStringLiteral("accessUserProtected"));
            QFont small = note->font();
            small.setPointSizeF(small.pointSizeF() * 0.9);
            note->setFont(small);
            texts->addWidget(note);
        }
        row->addLayout(texts, 1);
        auto* edit = iconButton(isProtected ? WorkspaceIcons::icon(WorkspaceGlyph::lock) : AccessIcons::icon(AccessGlyph::edit),
                                isProtected ? managementNote() : tr2("Edit user access", "编辑用户授权"),
                                QStringLiteral("edit-user-") + user.id, body);
        edit->setEnabled(!isProtected && !_viewModel->locked());
        connect(edit, &QToolButton::clicked, this, [this, user] { fireAndForget(_editUser(user), "edit user access"); });
        row->addWidget(edit, 0, Qt::AlignVCenter);
        auto* card = new AppSurface(body, {.padding = QMargins(16, 12, 12, 12), .cornerRadius = 12});
        card->setObjectName(QStringLiteral("accessUserCard"));
        _userList->addWidget(card);
    }
    if (_shownUsers.isEmpty()) {
        auto* empty = new AppEmptyState({.icon = AccessIcons::icon(AccessGlyph::people),
                                         .message = tr2("Users appear after their first sign-in. Existing grants are also listed.",
                                                        "用户首次登录后会出现在这里。已有授权也会列出。")});
        empty->setObjectName(QStringLiteral("accessUsersEmpty"));
        _userList->addWidget(empty);
    }
    _userList->addStretch(1);
}

void AccessManagementPage::rebuildTemplates()
{
    clear(_templateList);
    _newTemplate->setEnabled(!_viewModel->locked());
    const std::optional<AccessManagementSnapshot>& snapshot = _viewModel->snapshot();
    if (!snapshot)
        return;
    const AppLocalizations& l10n = AppLocalizations::of(this);
    const QColor muted = AppTheme::current().colors.muted;
    for (const AccessTemplate& entry : snapshot->templates()) {
        const int uses = snapshot->references(entry.id());
        const bool administrator = entry.isAdministrator();
        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel* name = plain(entry.name(), body, QStringLiteral("accessTemplateName"));
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        texts->addWidget(name);
        texts->addWidget(colored(l10n.isChinese() ? QString::number(uses) + QStringLiteral(" 个账号使用")
                                                  : QStringLiteral("Used by %1 accounts").arg(uses),
                                 muted, body, QStringLiteral("accessTemplateUses")));
        if (administrator)
            texts->addWidget(colored(managementNote(), muted, body, QStringLiteral("accessTemplateProtected")));
        row->addLayout(texts, 1);
        auto* edit = iconButton(administrator ? WorkspaceIcons::icon(WorkspaceGlyph::lock) : AccessIcons::icon(AccessGlyph::edit),
                                tr2("Edit template", "编辑模板"), QStringLiteral("edit-template-") + entry.id(), body);
        edit->setEnabled(!administrator && !_viewModel->locked());
        connect(edit, &QToolButton::clicked, this,
                [this, entry] { fireAndForget(_editTemplate(entry), "edit access template"); });
        row->addWidget(edit, 0, Qt::AlignVCenter);
        auto* remove = iconButton(AccessIcons::icon(AccessGlyph::remove),
                                  uses == 0 ? tr2("Delete template", "删除模板")
                                            : tr2("This template is in use and cannot be deleted.", "模板正在被使用，不能删除。"),
                                  QStringLiteral("delete-template-") + entry.id(), body);
        remove->setEnabled(!administrator && uses == 0 && !_viewModel->locked());
        connect(remove, &QToolButton::clicked, this,
                [this, entry] { fireAndForget(_deleteTemplate(entry), "delete access template"); });
        row->addWidget(remove, 0, Qt::AlignVCenter);
        auto* card = new AppSurface(body, {.padding = QMargins(16, 12, 12, 12), .cornerRadius = 12});
        card->setObjectName(QStringLiteral("accessTemplateCard"));
        _templateList->addWidget(card);
    }
    if (snapshot->templates().empty()) {
        auto* empty = new AppEmptyState({.icon = WorkspaceIcons::icon(WorkspaceGlyph::tune),
                                         .message = tr2("Create a template to share permissions across similar users.",
                                                        "创建一个模板，供相似用户共用。")});
        empty->setObjectName(QStringLiteral("accessTemplatesEmpty"));
        _templateList->addWidget(empty);
    }
    _templateList->addStretch(1);
}

QCoro::Task<void> AccessManagementPage::_saved()
{
    QPointer<AccessManagementPage> self(this);
    showAppSnackBar(this, tr2("Saved. Changes apply when the user next refreshes online.", "授权已保存，用户下次联网刷新时生效。"),
                    AppFeedbackTone::success);
    AccessManagementViewModel* vm = _viewModel;
    co_await vm->load();
    Q_UNUSED(self);
}

QCoro::Task<void> AccessManagementPage::_editUser(ManagedUser user)
{
    if (!_viewModel->snapshot())
        co_return;
    QPointer<AccessManagementPage> self(this);
    std::vector<AccessTemplate> templates = _viewModel->snapshot()->templates();
    const bool saved = co_await UserAccessDialog::open(this, user, std::move(templates), _service, _permissions);
    if (!self || !saved)
        co_return;
    co_await _saved();
}

QCoro::Task<void> AccessManagementPage::_editTemplate(std::optional<AccessTemplate> accessTemplate)
{
    QPointer<AccessManagementPage> self(this);
    const bool saved = co_await AccessTemplateDialog::open(this, std::move(accessTemplate), _service, _permissions);
    if (!self || !saved)
        co_return;
    co_await _saved();
}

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
    if (!self || answer != QVariant(true))
        co_return;
    AccessManagementViewModel* vm = _viewModel;
    const std::optional<ManagementError> failure = co_await vm->deleteTemplate(accessTemplate.id());
    if (self && failure)
        showAppSnackBar(this, _errorText(*failure), AppFeedbackTone::danger);
}
