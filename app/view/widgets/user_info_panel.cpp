#include "view/widgets/user_info_panel.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "appwrite/app_feature.h"
#include "appwrite/appwrite_exception.h"
#include "appwrite/server_service.h"
#include "appwrite/user_permissions.h"
#include "core/fire_and_forget.h"
#include "core/required.h"
#include "generated/app_localizations.h"
#include "privacy/privacy_preferences.h"
#include "view/app_theme.h"
#include "view/privacy_consent_dialogs.h"
#include "view/responsive.h"
#include "view/pages/access/access_management_page.h"
#include "view/widgets/access_icons.h"
#include "view/widgets/adaptive_panel.h"
#include "view/widgets/app_page_route.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_input_decoration.h"
#include "view/widgets/app_section_header.h"
#include "view/widgets/app_spinner.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/privacy_controls.h"
#include "view/widgets/user_access_details.h"
#include "view/widgets/workspace_icons.h"
#include "view/pages/cloud_config_page_view.h"

namespace {
constexpr int kMaxWidth = 760;
constexpr int kGap = 16;

QLabel* plainLabel(const QString& text, QWidget* parent, const QString& objectName = {})
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

QLabel* selectableLabel(QWidget* parent, const QString& objectName)
{
    QLabel* label = plainLabel(QString(), parent, objectName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* captionLabel(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, AppTheme::current().colors.muted);
    label->setPalette(palette);
    return label;
}

QLabel* errorLabel(QWidget* parent, const QString& objectName)
{
    QLabel* label = plainLabel(QString(), parent, objectName);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, AppTheme::current().colors.danger);
    label->setPalette(palette);
    label->hide();
    return label;
}

// A card on the common surface: 18 of inner spacing, corner radius 20.
AppSurface* card(QWidget* body, const QString& objectName)
{
    auto* surface = new AppSurface(body, {.padding = QMargins(18, 18, 18, 18), .cornerRadius = 20});
    surface->setObjectName(objectName);
    return surface;
}

// A button in a tone colour: filled or outlined.
void tone(QPushButton* button, const QColor& color, bool filled)
{
    if (filled) {
        button->setProperty("appButton", QStringLiteral("filled"));
        button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border: none; "
                                             "border-radius: 10px; padding: 9px 16px; font-weight: 600; }"
                                             "QPushButton:disabled { background-color: %2; }")
                                  .arg(color.name(), QColor(color.red(), color.green(), color.blue(), 110).name(QColor::HexArgb)));
    } else {
        button->setProperty("appButton", QStringLiteral("outlined"));
        button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %1; "
                                             "border-radius: 10px; padding: 8px 16px; font-weight: 600; }"
                                             "QPushButton:disabled { color: %2; border-color: %2; }")
                                  .arg(color.name(), QColor(color.red(), color.green(), color.blue(), 110).name(QColor::HexArgb)));
    }
}

// A button whose text gives way to a progress ring while work runs.
AppSpinner* ringIn(QPushButton* button, int size, const AppColorSpec& color)
{
    auto* ring = new AppSpinner(size, color, button);
    ring->setObjectName(button->objectName() + QStringLiteral("Progress"));
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ring, 0, Qt::AlignCenter);
    ring->hide();
    return ring;
}

QVBoxLayout* column(QWidget* body, int spacing = 12)
{
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}
} // namespace

UserInfoPanel::UserInfoPanel(Dependencies dependencies, QWidget* parent)
    : QWidget(parent),
      _server(required(dependencies.server, "server")),
      _permissions(required(dependencies.permissions, "permissions")),
      _themeProvider(required(dependencies.themeProvider, "themeProvider")),
      _preferences(required(dependencies.preferences, "preferences"))
{
    setObjectName(QStringLiteral("userInfoPanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("userInfoScroll"));
    scroll->setProperty("appTransparent", true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto* holder = new QWidget;
    holder->setProperty("appTransparent", true);
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    _content = new QWidget(holder);
    _content->setMaximumWidth(kMaxWidth);
    holderLayout->addWidget(_content, 1, Qt::AlignTop | Qt::AlignHCenter);
    scroll->setWidget(holder);

    _left = new QWidget(_content);
    auto* leftLayout = column(_left, kGap);
    _accountCards[int(AccountCard::offlineAccess)] = buildOfflineCard();
    _accountCards[int(AccountCard::login)] = buildLoginCard();
    _accountCards[int(AccountCard::user)] = buildUserCard();
    _accountCards[int(AccountCard::networkError)] = buildNetworkErrorCard();
    for (QWidget* c : _accountCards)
        leftLayout->addWidget(c);
    leftLayout->addStretch(1);

    _right = new QWidget(_content);
    auto* rightLayout = column(_right, kGap);
    _themeCard = buildThemeCard();
    rightLayout->addWidget(_themeCard);
    _privacy = new PrivacyControls(_preferences, _right);
    rightLayout->addWidget(_privacy);
    rightLayout->addStretch(1);

    connect(&_permissions, &UserPermissions::changed, this, &UserInfoPanel::refresh);
    connect(&_server, &ServerService::changed, this, &UserInfoPanel::refresh);
    connect(&_themeProvider, &ThemeProvider::changed, this, &UserInfoPanel::refresh);
    applyLayout();
    refresh();
    // The reachability check runs once as the panel opens; nobody waits for it.
    fireAndForget(_checkNetworkStatus(), "user panel reachability");
}

UserInfoPanel::~UserInfoPanel()
{
    // The typed texts go with the panel; the password does not linger in freed memory.
    if (_password) {
        QString text = _password->text();
        text.fill(QChar(0));
        _password->clear();
    }
}

// --- field checks ------------------------------------------------------------------------------

std::optional<QString> UserInfoPanel::emailError(const QString& email)
{
    if (email.isEmpty())
        return tr2("Please input email", "请输入邮箱");
    // Word characters, dots and hyphens, an at-sign, dotted labels and a last label of 2 to
    // 4 characters; the whole text must match, nothing is trimmed.
    static const QRegularExpression pattern(QStringLiteral(R"(^[\w.-]+@([\w-]+\.)+[\w-]{2,4}$)"));
    if (!pattern.match(email).hasMatch())
        return tr2("Invalid email", "邮箱格式错误");
    return std::nullopt;
}

std::optional<QString> UserInfoPanel::passwordError(const QString& password)
{
    if (password.isEmpty())
        return tr2("Please input password", "请输入密码");
    if (password.size() < 6)
        return tr2("Password must be at least 6 characters long", "密码长度至少为6位");
    return std::nullopt;
}

// --- cards -------------------------------------------------------------------------------------

QWidget* UserInfoPanel::buildLoginCard()
{
    auto* body = new QWidget;
    auto* layout = column(body);
    layout->addWidget(new AppSectionHeader(
        {.title = tr2("Login", "登录"), .icon = WorkspaceIcons::icon(WorkspaceGlyph::person), .accent = AppColorToken::accent}));

    _email = new QLineEdit(body);
    _email->setObjectName(QStringLiteral("loginEmail"));
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    layout->addWidget(appInputDecoration(_email, {.label = tr2("Email", "邮箱"),
                                                  .icon = WorkspaceIcons::icon(WorkspaceGlyph::person)}));
    _emailError = errorLabel(body, QStringLiteral("loginEmailError"));
    layout->addWidget(_emailError);

    _password = new QLineEdit(body);
    _password->setObjectName(QStringLiteral("loginPassword"));
    _password->setEchoMode(QLineEdit::Password);
    _password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    auto* passwordRow = new QWidget(body);
    auto* row = new QHBoxLayout(passwordRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(appInputDecoration(_password, {.label = tr2("Password", "密码"),
                                                  .icon = WorkspaceIcons::icon(WorkspaceGlyph::lock)}),
                   1);
    _passwordToggle = new QToolButton(passwordRow);
    _passwordToggle->setObjectName(QStringLiteral("passwordVisibility"));
    _passwordToggle->setAutoRaise(true);
    _passwordToggle->setCheckable(true);
    connect(_passwordToggle, &QToolButton::clicked, this, [this] {
        _passwordVisible = !_passwordVisible;
        refresh();
    });
    row->addWidget(_passwordToggle, 0, Qt::AlignBottom);
    layout->addWidget(passwordRow);
    _passwordError = errorLabel(body, QStringLiteral("loginPasswordError"));
    layout->addWidget(_passwordError);

    _loginButton = new QPushButton(tr2("Login", "登录"), body);
    _loginButton->setObjectName(QStringLiteral("loginButton"));
    tone(_loginButton, AppTheme::current().colors.accent, true);
    _loginButton->setMinimumHeight(40);
    _loginSpinner = ringIn(_loginButton, 20, Qt::white);
    connect(_loginButton, &QPushButton::clicked, this, [this] { fireAndForget(_handleLogin(), "sign-in"); });
    connect(_password, &QLineEdit::returnPressed, _loginButton, &QPushButton::click);
    layout->addWidget(_loginButton);
    return card(body, QStringLiteral("loginCard"));
}

QWidget* UserInfoPanel::accessDetails(const QString& objectName)
{
    // It follows the permissions by itself.
    auto* details = new UserAccessDetails(_permissions);
    details->setObjectName(objectName);
    return details;
}

QWidget* UserInfoPanel::buildUserCard()
{
    auto* body = new QWidget;
    auto* layout = column(body);
    auto* head = new QWidget(body);
    auto* headRow = new QHBoxLayout(head);
    headRow->setContentsMargins(0, 0, 0, 0);
    headRow->setSpacing(12);
    auto* avatar = new QLabel(head);
    avatar->setPixmap(AppIcons::tinted(WorkspaceIcons::icon(WorkspaceGlyph::personFilled),
                                       AppTheme::current().colors.accent, 40, devicePixelRatioF()));
    headRow->addWidget(avatar, 0, Qt::AlignTop);
    auto* names = new QWidget(head);
    auto* nameColumn = column(names, 2);
    _userEmail = plainLabel(QString(), names, QStringLiteral("userEmail"));
    QFont bold = _userEmail->font();
    bold.setBold(true);
    _userEmail->setFont(bold);
    nameColumn->addWidget(_userEmail);
    nameColumn->addWidget(captionLabel(tr2("User Info", "用户信息"), names));
    headRow->addWidget(names, 1);
    layout->addWidget(head);

    auto* idBox = new QWidget(body);
    idBox->setObjectName(QStringLiteral("userIdBox"));
    idBox->setAttribute(Qt::WA_StyledBackground);
    idBox->setStyleSheet(QStringLiteral("#userIdBox { border: 1px solid %1; border-radius: 12px; }")
                             .arg(AppTheme::current().colors.muted.name()));
    auto* idColumn = column(idBox, 2);
    idColumn->setContentsMargins(12, 10, 12, 10);
    idColumn->addWidget(captionLabel(tr2("User ID", "用户ID"), idBox));
    _userId = selectableLabel(idBox, QStringLiteral("userId"));
    idColumn->addWidget(_userId);
    layout->addWidget(idBox);
    layout->addWidget(accessDetails(QStringLiteral("userAccessDetails")));

    // Administrators only, the cloud configurations first: each page opens above the panel.
    _manageCloudButton = new QPushButton(WorkspaceIcons::icon(WorkspaceGlyph::cloud),
                                         tr2("Manage cloud configurations", "云端配置管理"), body);
    _manageCloudButton->setObjectName(QStringLiteral("manageCloudConfigsButton"));
    tone(_manageCloudButton, AppTheme::current().colors.accent, true);
    _manageCloudButton->setMinimumHeight(40);
    connect(_manageCloudButton, &QPushButton::clicked, this,
            [this] { fireAndForget(CloudConfigPageView::open(this), "cloud configurations"); });
    layout->addWidget(_manageCloudButton);
    _accessManagementButton = new QPushButton(AccessIcons::icon(AccessGlyph::manageAccounts),
                                              tr2("Permission management", "权限管理"), body);
    _accessManagementButton->setObjectName(QStringLiteral("accessManagementButton"));
    _accessManagementButton->setProperty("appButton", QStringLiteral("filled"));
    connect(_accessManagementButton, &QPushButton::clicked, this,
            [this] { openAppPage(this, new AccessManagementPage({.server = &_server, .permissions = &_permissions})); });
    layout->addWidget(_accessManagementButton);

    _logoutButton = new QPushButton(tr2("Logout", "退出登录"), body);
    _logoutButton->setObjectName(QStringLiteral("logoutButton"));
    tone(_logoutButton, AppTheme::current().colors.danger, false);
    _logoutButton->setMinimumHeight(40);
    _logoutSpinner = ringIn(_logoutButton, 18, AppColorToken::danger);
    connect(_logoutButton, &QPushButton::clicked, this, [this] { fireAndForget(_logout(), "sign-out"); });
    layout->addWidget(_logoutButton);
    return card(body, QStringLiteral("userCard"));
}

QWidget* UserInfoPanel::buildOfflineCard()
{
    auto* body = new QWidget;
    auto* layout = column(body);
    layout->addWidget(new AppSectionHeader({.title = tr2("Offline access", "离线授权"),
                                            .icon = WorkspaceIcons::icon(WorkspaceGlyph::cloudOff),
                                            .accent = AppColorToken::accent}));
    layout->addWidget(plainLabel(tr2("Using the last authorization saved on this computer or device. Reconnect to refresh it.",
                                     "正在使用本机上次保存的授权，重新联网后可刷新授权。"),
                                 body));
    layout->addWidget(captionLabel(tr2("User ID", "用户ID"), body));
    _offlineUserId = selectableLabel(body, QStringLiteral("offlineUserId"));
    layout->addWidget(_offlineUserId);
    _offlineExpiry = plainLabel(QString(), body, QStringLiteral("offlineExpiry"));
    layout->addWidget(_offlineExpiry);
    layout->addWidget(accessDetails(QStringLiteral("offlineAccessDetails")));
    _offlineLogoutButton = new QPushButton(WorkspaceIcons::icon(WorkspaceGlyph::lock), tr2("Logout", "退出登录"), body);
    _offlineLogoutButton->setObjectName(QStringLiteral("offlineLogoutButton"));
    tone(_offlineLogoutButton, AppTheme::current().colors.accent, false);
    _offlineLogoutButton->setMinimumHeight(40);
    connect(_offlineLogoutButton, &QPushButton::clicked, this, [this] { fireAndForget(_logout(), "sign-out"); });
    layout->addWidget(_offlineLogoutButton);
    return card(body, QStringLiteral("offlineCard"));
}

QWidget* UserInfoPanel::buildNetworkErrorCard()
{
    auto* body = new QWidget;
    auto* layout = column(body);
    layout->addWidget(new AppSectionHeader({.title = tr2("Network Error", "网络错误"),
                                            .icon = WorkspaceIcons::icon(WorkspaceGlyph::cloudOff),
                                            .accent = AppColorToken::danger}));
    layout->addWidget(plainLabel(tr2("Please check network connection", "请检查网络连接"), body));
    _retryButton = new QPushButton(WorkspaceIcons::icon(WorkspaceGlyph::refresh), tr2("Retry", "重试"), body);
    _retryButton->setObjectName(QStringLiteral("retryButton"));
    tone(_retryButton, AppTheme::current().colors.danger, true);
    _retryButton->setMinimumHeight(40);
    _retrySpinner = ringIn(_retryButton, 18, Qt::white);
    connect(_retryButton, &QPushButton::clicked, this, [this] { fireAndForget(_retry(), "reachability retry"); });
    layout->addWidget(_retryButton);
    return card(body, QStringLiteral("networkErrorCard"));
}

QWidget* UserInfoPanel::buildThemeCard()
{
    auto* body = new QWidget;
    auto* layout = column(body);
    layout->addWidget(new AppSectionHeader(
        {.title = tr2("Theme Mode", "主题模式"), .icon = WorkspaceIcons::icon(WorkspaceGlyph::tune)}));
    auto* buttons = new QWidget(body);
    auto* row = column(buttons, 8);
    const struct {
        ThemeMode mode;
        QString label;
        const char* name;
        WorkspaceGlyph glyph;
    } choices[] = {{ThemeMode::system, tr2("System", "系统"), "themeSystem", WorkspaceGlyph::settings},
                   {ThemeMode::light, tr2("Light", "浅色"), "themeLight", WorkspaceGlyph::lightMode},
                   {ThemeMode::dark, tr2("Dark", "深色"), "themeDark", WorkspaceGlyph::darkMode}};
    for (const auto& choice : choices) {
        auto* button = new QToolButton(buttons);
        button->setObjectName(QLatin1String(choice.name));
        button->setText(choice.label);
        button->setIcon(WorkspaceIcons::icon(choice.glyph));
        button->setIconSize(QSize(20, 20));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setMinimumHeight(56);
        const ThemeMode mode = choice.mode;
        connect(button, &QToolButton::clicked, this, [this, mode] { _changeThemeMode(mode); });
        row->addWidget(button);
        _themeButtons[int(mode)] = button;
    }
    layout->addWidget(buttons);
    return card(body, QStringLiteral("themeCard"));
}

// --- state --------------------------------------------------------------------------------------

void UserInfoPanel::refresh()
{
    if (_permissions.isUsingOfflineCache() && _permissions.userId())
        _card = AccountCard::offlineAccess;
    else if (_backendReachable && !_server.currentUser())
        _card = AccountCard::login;
    else if (_backendReachable)
        _card = AccountCard::user;
    else
        _card = AccountCard::networkError;
    for (int i = 0; i < 4; ++i)
        _accountCards[i]->setVisible(i == int(_card));

    const AppColors& colors = AppTheme::current().colors;
    _password->setEchoMode(_passwordVisible ? QLineEdit::Normal : QLineEdit::Password);
    _passwordToggle->setChecked(_passwordVisible);
    _passwordToggle->setText(_passwordVisible ? QStringLiteral("◡") : QStringLiteral("◉"));
    _passwordToggle->setToolTip(_passwordVisible ? tr2("Hide password", "隐藏密码") : tr2("Show password", "显示密码"));
    _loginButton->setEnabled(!_working);
    _loginButton->setText(_working ? QString() : tr2("Login", "登录"));
    _loginSpinner->setVisible(_working);

    if (const auto& user = _server.currentUser()) {
        _userEmail->setText(user->email);
        _userId->setText(user->id);
    }
    _accessManagementButton->setVisible(_permissions.allows(AppFeature::accessManage));
    _accessManagementButton->setEnabled(!_working);
    _manageCloudButton->setVisible(_permissions.allows(AppFeature::accessManage));
    _manageCloudButton->setEnabled(!_working);
    _logoutButton->setEnabled(!_working);
    _logoutButton->setText(_working ? QString() : tr2("Logout", "退出登录"));
    _logoutSpinner->setVisible(_working);

    _offlineUserId->setText(_permissions.userId().value_or(QString()));
    if (const auto expires = _permissions.accessExpiresAt())
        _offlineExpiry->setText(tr2("Access valid until ", "授权有效期至 ")
                                + expires->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    _offlineLogoutButton->setEnabled(!_working);

    _retryButton->setEnabled(!_working);
    _retryButton->setText(_working ? QString() : tr2("Retry", "重试"));
    _retryButton->setIcon(_working ? QIcon() : WorkspaceIcons::icon(WorkspaceGlyph::refresh));
    _retrySpinner->setVisible(_working);


    const ThemeMode current = _themeProvider.themeMode();
    for (int i = 0; i < 3; ++i) {
        QToolButton* button = _themeButtons[i];
        const bool marked = i == int(current);
        button->setChecked(marked);
        QFont font = button->font();
        font.setBold(marked);
        button->setFont(font);
        QColor tint = colors.accent;
        tint.setAlphaF(0.12);
        button->setStyleSheet(marked ? QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 12px; }")
                                           .arg(tint.name(QColor::HexArgb), colors.accent.name())
                                     : QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 12px; }")
                                           .arg(colors.muted.name()));
    }
}

void UserInfoPanel::setWorking(bool working)
{
    _working = working;
    refresh();
}

void UserInfoPanel::applyLayout()
{
    const bool mobile = Responsive::isMobile(this);
    if (_lastMobile == mobile)
        return;
    _lastMobile = mobile;
    delete _columns;
    if (mobile) {
        _columns = new QVBoxLayout(_content);
        _columns->setContentsMargins(16, 8, 16, 16);
    } else {
        _columns = new QHBoxLayout(_content);
        _columns->setContentsMargins(24, 8, 24, 24);
    }
    _columns->setSpacing(kGap);
    _columns->addWidget(_left, mobile ? 0 : 5);
    _columns->addWidget(_right, mobile ? 0 : 3);
}

void UserInfoPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyLayout();
}

void UserInfoPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    applyLayout();
}

void UserInfoPanel::_changeThemeMode(ThemeMode mode) { _themeProvider.toggleTheme(mode); }

// --- flows ---------------------------------------------------------------------------------------

QCoro::Task<void> UserInfoPanel::_checkNetworkStatus()
{
    QPointer<UserInfoPanel> self(this);
    bool reachable = false;
    try {
        reachable = co_await _server.isInitialized();
    } catch (const std::exception& e) {
        qDebug().noquote() << "Account service reachability check failed:" << e.what();
    }
    if (!self)
        co_return;
    _backendReachable = reachable;
    refresh();
}

QCoro::Task<void> UserInfoPanel::_retry()
{
    QPointer<UserInfoPanel> self(this);
    setWorking(true);
    co_await _checkNetworkStatus();
    if (self)
        setWorking(false);
}

QCoro::Task<void> UserInfoPanel::_handleLogin()
{
    QPointer<UserInfoPanel> self(this);
    const std::optional<QString> emailProblem = emailError(_email->text());
    const std::optional<QString> passwordProblem = passwordError(_password->text());
    _emailError->setText(emailProblem.value_or(QString()));
    _emailError->setVisible(emailProblem.has_value());
    _passwordError->setText(passwordProblem.value_or(QString()));
    _passwordError->setVisible(passwordProblem.has_value());
    if (emailProblem || passwordProblem || _working)
        co_return;

    const bool agreed = co_await _showDataCollectionDialog();
    if (!self)
        co_return;
    if (!agreed) {
        co_await _showMessage(tr2("Agreement to data collection is required to continue login",
                                  "需要同意数据收集声明才能继续登录"),
                              true);
        co_return;
    }
    setWorking(true);
    ServerService* server = &_server;
    std::exception_ptr failure;
    try {
        co_await server->loginEmail(_email->text(), _password->text());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString text = AppwriteException::textOf(failure);
        qWarning().noquote() << QStringLiteral("登录失败: ") + text;
        if (!self)
            co_return;
        setWorking(false);
        co_await _showMessage(tr2("Login failed", "登录失败") + QStringLiteral(": ") + text, true);
        co_return;
    }
    if (!self)
        co_return;
    _password->clear();
    setWorking(false);
    co_await _showMessage(tr2("Login successful", "登录成功"), false);
    if (self)
        Q_EMIT closeRequested();
}

QCoro::Task<void> UserInfoPanel::_logout()
{
    QPointer<UserInfoPanel> self(this);
    if (_working)
        co_return;
    setWorking(true);
    ServerService* server = &_server;
    std::exception_ptr failure;
    try {
        co_await server->logout();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    setWorking(false);
    if (failure) {
        co_await _showMessage(tr2("Logout failed", "退出登录失败") + QStringLiteral(": ") + AppwriteException::textOf(failure),
                              true);
        co_return;
    }
    co_await _showMessage(tr2("Logout successful", "退出登录成功"), false);
    if (self)
        Q_EMIT closeRequested();
}

QCoro::Task<bool> UserInfoPanel::_showDataCollectionDialog()
{
    const QString contact = privacyContactEmail();
    const QStringList paragraphs = AppLocalizations::of(this).isChinese()
        ? QStringList{
              QStringLiteral("Vextrum重视您的隐私。本声明概述 Quorvane 的主要数据处理活动，详细信息请参阅《隐私政策》。"),
              QStringLiteral("账号服务：账号由管理员分配，本应用不提供自行注册。登录时，我们通过加密连接处理您的邮箱、密码、用户 ID、账号名称及必要的会话信息，用于身份验证和功能授权。用户 ID 与账号名称会同步到管理员可查看的用户目录，便于分配权限。账号及会话信息存储于中国境内。"),
              QStringLiteral("设备服务：经您另行同意后，应用收集 BMS 序列号等设备及电池信息、运行数据和操作记录，用于设备监控、技术支持及故障诊断。数据上传至主存储位于德国的服务器，涉及境外传输和存储；网络不可用时缓存在本地，在应用运行且网络恢复后自动补传。BMS 服务端数据默认长期保留，无自动到期删除机制，可经核验后申请删除。"),
              QStringLiteral("BMS 连接服务以同意设备数据上传为前提。拒绝或撤回后无法连接 BMS，但仍可查看账号、隐私信息及联系管理员。登录本身不会开启设备数据上传。"),
              QStringLiteral("可选诊断：Sentry 错误与性能诊断默认关闭，仅在您单独同意后启用。拒绝或关闭不影响登录及 BMS 服务，可在“隐私与数据”中管理。"),
              QStringLiteral("如需删除账号及相关数据或提出隐私相关请求，请联系 ") + contact
                  + QStringLiteral("。退出登录不会删除账号，也不会自动撤回设备数据上传同意。"),
              QStringLiteral("选择“同意并继续”，表示您已阅读本声明并同意登录所需的账号信息处理，不代表同意设备数据上传或可选诊断。")}
        : QStringList{
              QStringLiteral("Vextrum respects your privacy. This notice summarizes the main data processing activities in "
                             "Quorvane. Please refer to the Privacy Policy for details."),
              QStringLiteral("Account services: Accounts are assigned by administrators; self-registration is not available. "
                             "When you sign in, we process your email, password, user ID, account name, and necessary session "
                             "information over encrypted connections for authentication and feature authorization. Your user ID "
                             "and account name are synchronized to a directory accessible to administrators for assigning "
                             "permissions. Account and session information is stored in China."),
              QStringLiteral("Device services: With your separate consent, the app collects the BMS serial number and other "
                             "device and battery information, operating data, and operation records for monitoring, technical "
                             "support, and troubleshooting. Data is uploaded to servers with primary storage in Germany, "
                             "involving transfers and storage outside China. Offline data is cached locally and automatically "
                             "uploaded when the app is running and connectivity is restored. Server-side BMS data is retained "
                             "on an ongoing basis, with no automatic expiry, and deletion may be requested following "
                             "verification."),
              QStringLiteral("BMS connection requires consent to device-data uploads. Declining or withdrawing consent makes BMS "
                             "connection unavailable; account information, privacy information, and administrator contact "
                             "remain accessible. Signing in does not enable device-data uploads."),
              QStringLiteral("Optional diagnostics: Sentry error and performance diagnostics are off by default and require "
                             "separate consent. Declining or disabling them does not affect login or BMS services. You can "
                             "manage this choice in “Privacy and Data”."),
              QStringLiteral("To request deletion of your account and related data or submit privacy enquiries, contact ")
                  + contact
                  + QStringLiteral(". Signing out does not delete your account or automatically withdraw device-data upload "
                                   "consent."),
              QStringLiteral("Selecting “Agree and Continue” confirms that you have read this notice and consent to the account "
                             "information processing necessary for login. It does not authorize device-data uploads or "
                             "optional diagnostics.")};

    auto* body = new QWidget;
    auto* layout = column(body, 10);
    QLabel* notice = plainLabel(paragraphs.join(QStringLiteral("\n\n")), body, QStringLiteral("dataCollectionText"));
    layout->addWidget(notice);
    auto* policy = new QPushButton(WorkspaceIcons::icon(WorkspaceGlyph::link), tr2("View Privacy Policy", "查看隐私政策"), body);
    policy->setObjectName(QStringLiteral("dataCollectionPolicy"));
    policy->setFlat(true);
    connect(policy, &QPushButton::clicked, body, [policy] { fireAndForget(openPrivacyPolicy(policy), "privacy policy"); });
    layout->addWidget(policy, 0, Qt::AlignLeft);

    auto* disagree = new QPushButton(tr2("Disagree", "不同意"));
    disagree->setObjectName(QStringLiteral("dataCollectionDisagree"));
    disagree->setFlat(true);
    auto* agree = new QPushButton(tr2("Agree and Continue", "同意并继续"));
    agree->setObjectName(QStringLiteral("dataCollectionAgree"));
    agree->setProperty("appButton", QStringLiteral("filled"));
    auto* dialog = new AppDialog({.title = tr2("Data Collection Notice", "数据收集声明"),
                                  .icon = WorkspaceIcons::icon(WorkspaceGlyph::policy),
                                  .content = body,
                                  .actions = {disagree, agree},
                                  .tone = AppFeedbackTone::info,
                                  .maxWidth = 560,
                                  .closeButton = false});
    dialog->setObjectName(QStringLiteral("dataCollectionDialog"));
    connect(disagree, &QPushButton::clicked, dialog, [dialog] { dialog->done(false); });
    connect(agree, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
    const QVariant answer = co_await showAppDialog(this, dialog, false);
    co_return answer.isValid() && answer.toBool();
}

QCoro::Task<void> UserInfoPanel::_showMessage(QString message, bool error)
{
    QLabel* text = plainLabel(message, nullptr, QStringLiteral("resultMessage"));
    text->setAlignment(Qt::AlignCenter);
    const AppColors& colors = AppTheme::current().colors;
    auto* confirm = new QPushButton(tr2("Confirm", "确认"));
    confirm->setObjectName(QStringLiteral("resultConfirm"));
    tone(confirm, error ? colors.danger : colors.success, true);
    auto* dialog = new AppDialog({.title = error ? tr2("Error", "错误") : tr2("Operation successful", "操作成功"),
                                  .icon = AppIcons::icon(error ? AppGlyph::errorCircle : AppGlyph::checkCircle),
                                  .content = text,
                                  .actions = {confirm},
                                  .tone = error ? AppFeedbackTone::danger : AppFeedbackTone::success,
                                  .maxWidth = 460,
                                  .closeButton = true});
    dialog->setObjectName(error ? QStringLiteral("resultErrorDialog") : QStringLiteral("resultSuccessDialog"));
    connect(confirm, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
    co_await showAppDialog(this, dialog, true);
}
