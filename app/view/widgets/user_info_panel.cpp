/*
 * Runs the sign-in, sign-out and reachability flows as coroutines and shows their state through
 * one function, refresh, which the flows and the change signals of the server, the permissions and
 * the theme all reach. The flows set flags and never touch the cards' visibility themselves. The
 * panel may be destroyed while a flow is suspended, so each flow holds a QPointer to it and tests
 * that before using members again. refresh uses the cards without null checks, so the constructor
 * has to build all of them before the first call.
 */
#include "view/widgets/user_info_panel.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "appwrite/appwrite_exception.h"
#include "appwrite/server_service.h"
#include "appwrite/user_permissions.h"
#include "core/deployment_settings.h"
#include "core/fire_and_forget.h"
#include "core/required.h"
#include "generated/app_localizations.h"
#include "privacy/privacy_preferences.h"
#include "view/app_theme.h"
#include "view/responsive.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_section_header.h"
#include "view/widgets/app_spinner.h"
#include "view/widgets/data_collection_notice.h"
#include "view/widgets/privacy_controls.h"
#include "view/widgets/user_access_details.h"
#include "view/widgets/user_account_card.h"
#include "view/widgets/user_panel_style.h"
#include "view/widgets/user_sign_in_form.h"
#include "view/widgets/workspace_icons.h"

namespace {
// Bounds the content including its margins; on a wider window the rest becomes empty space at both
// sides.
constexpr int kPanelMaxWidth = 760;
constexpr int kPanelGap = 16;

// The failure's own text in the user's language: the account client's failures without a
// backend answer have texts of their own; the backend's refusals keep the backend's message.
QString accountFailureText(std::exception_ptr failure)
{
    using Cause = AppwriteException::Cause;
    // An exception_ptr can only be inspected by rethrowing it. An answered failure breaks out of
    // the switch and any other exception type is swallowed by the last handler, so both end at the
    // general text below. A timeout whose detail is "30" reads "did not answer within 30 s". The
    // pointer must not be null, since rethrowing a null one is undefined.
    try {
        std::rethrow_exception(failure);
    } catch (const AppwriteException& e) {
        switch (e.cause()) {
        case Cause::answered: break;
        case Cause::unreachable: return tr2("The account service could not be reached", "无法连接账号服务");
        case Cause::answerCut:
            return tr2("The connection to the account service broke off before its answer", "账号服务应答之前连接已中断");
        case Cause::unreadable:
            return tr2("The account service sent an answer that could not be read", "账号服务发来的应答无法读取");
        case Cause::insecure:
            return tr2("No secure connection to the account service: ", "无法与账号服务建立安全连接：") + e.detail();
        case Cause::timedOut:
            return tr2("The account service did not answer within %1 s", "账号服务在 %1 秒内未应答").arg(e.detail());
        }
    } catch (...) {
    }
    return AppwriteException::textOf(failure);
}
// Unlike accountFailureText this accepts a null pointer, which means no failure and gives false.
// refresh relies on that, as it passes the server's cause without looking at it, and asks for the
// text only after a true answer.
bool refusedSecureConnection(std::exception_ptr failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const AppwriteException& e) {
        return e.cause() == AppwriteException::Cause::insecure;
    } catch (...) {
    }
    return false;
}
} // namespace

using namespace UserPanelStyle;

// The dependencies pass through required before the body runs, so the rest of the class works with
// references and never tests for null.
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
    // The holder takes the width of the viewport instead of its own size hint. With the horizontal
    // scroll bar off, this is what makes long texts wrap rather than run out of sight.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto* holder = new QWidget;
    holder->setProperty("appTransparent", true);
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    _content = new QWidget(holder);
    _content->setMaximumWidth(kPanelMaxWidth);
    // Centred by the two stretches, not by an alignment: an aligned widget is given the
    // width of its size hint and the height for that, so wrapped texts that took the
    // narrower width of the panel lost their last lines.
    _content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The content has the only stretch factor, so it takes all the width up to its maximum and the
    // two spacers share what is left. A holder 1000 wide leaves 240, that is 120 at each side; one
    // 600 wide goes to the content entirely.
    holderLayout->addStretch(0);
    holderLayout->addWidget(_content, 1);
    holderLayout->addStretch(0);
    scroll->setWidget(holder);

    _left = new QWidget(_content);
    auto* leftLayout = column(_left, kPanelGap);
    _serviceProblem = plainLabel(
        tr2("The account service address of the deployment settings (%1) is not an https address: signing in and "
            "refreshing the access are not possible",
            "部署设置中的账号服务地址（%1）不是 https 地址：无法登录，也无法刷新授权")
            .arg(QString::fromLatin1(DeploymentSettings::kBackendEndpoint)),
        _left, QStringLiteral("accountServiceProblem"));
    leftLayout->addWidget(_serviceProblem);
    // The slots are indexed by the AccountCard value, and refresh compares the same index with the
    // chosen card. All four must be filled before the loop below adds them to the column, so a new
    // enum value needs a card, a larger array and a larger loop bound in refresh.
    _accountCards[int(AccountCard::offlineAccess)] = buildOfflineCard();
    _signInForm = new UserSignInForm;
    connect(_signInForm, &UserSignInForm::submitted, this, [this] { fireAndForget(_handleLogin(), "sign-in"); });
    _accountCards[int(AccountCard::login)] = _signInForm;
    _accountCard = new UserAccountCard(_server, _permissions);
    connect(_accountCard, &UserAccountCard::logoutRequested, this, [this] { fireAndForget(_logout(), "sign-out"); });
    _accountCards[int(AccountCard::user)] = _accountCard;
    _accountCards[int(AccountCard::networkError)] = buildNetworkErrorCard();
    for (QWidget* c : _accountCards)
        leftLayout->addWidget(c);
    leftLayout->addStretch(1);

    _right = new QWidget(_content);
    auto* rightLayout = column(_right, kPanelGap);
    _themeCard = buildThemeCard();
    rightLayout->addWidget(_themeCard);
    _privacy = new PrivacyControls(_preferences, _right);
    rightLayout->addWidget(_privacy);
    rightLayout->addStretch(1);

    // Each of these sources can change what the panel shows without any flow running here, for
    // instance when the grant changes. The theme is among them because refresh writes theme
    // colours into style sheets, which would otherwise keep the old ones.
    connect(&_permissions, &UserPermissions::changed, this, &UserInfoPanel::refresh);
    connect(&_server, &ServerService::changed, this, &UserInfoPanel::refresh);
    connect(&_themeProvider, &ThemeProvider::changed, this, &UserInfoPanel::refresh);
    // The columns come first so that both halves are laid out before refresh fills them. That
    // refresh is needed even though nothing has changed yet: the cards are all still visible and
    // the stored card is the network error.
    applyLayout();
    refresh();
    // The reachability check runs once as the panel opens; nobody waits for it.
    fireAndForget(_checkNetworkStatus(), "user panel reachability");
}

UserInfoPanel::~UserInfoPanel() = default;

// --- cards -------------------------------------------------------------------------------------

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
    // Created empty; refresh writes the date once the permissions report an expiry.
    _offlineExpiry = plainLabel(QString(), body, QStringLiteral("offlineExpiry"));
    layout->addWidget(_offlineExpiry);
    auto* details = new UserAccessDetails(_permissions); // it follows the permissions by itself
    details->setObjectName(QStringLiteral("offlineAccessDetails"));
    layout->addWidget(details);
    _offlineLogoutButton = new QPushButton(WorkspaceIcons::icon(WorkspaceGlyph::lock), tr2("Logout", "退出登录"), body);
    _offlineLogoutButton->setObjectName(QStringLiteral("offlineLogoutButton"));
    tone(_offlineLogoutButton, AppTheme::current().colors.accent, false);
    _offlineLogoutButton->setMinimumHeight(40);
    // Leads to the same flow as the button on the signed-in card, so both share the guard against
    // a second sign-out.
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
    // Why a secure connection was refused, when it was.
    _networkErrorDetail = plainLabel(QString(), body, QStringLiteral("networkErrorDetail"));
    layout->addWidget(_networkErrorDetail);
    _retryButton = new QPushButton(WorkspaceIcons::icon(WorkspaceGlyph::refresh), tr2("Retry", "重试"), body);
    _retryButton->setObjectName(QStringLiteral("retryButton"));
    tone(_retryButton, AppTheme::current().colors.danger, true);
    _retryButton->setMinimumHeight(40);
    // refresh shows the ring and removes the text and icon of the button at the same time, so they
    // never share its space.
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
    // The name becomes the object name of the button, while the mode decides both what a click
    // requests and which slot of the button array it fills.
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
        // Copied out of the table for the handler to capture by value. The table is local to this
        // function and gone by the time a button can be clicked.
        const ThemeMode mode = choice.mode;
        connect(button, &QToolButton::clicked, this, [this, mode] { _changeThemeMode(mode); });
        row->addWidget(button);
        // refresh finds the button to mark by comparing this index with the current mode as an
        // integer, so the slots have to follow the enum values and not the order of the table.
        _themeButtons[int(mode)] = button;
    }
    layout->addWidget(buttons);
    return card(body, QStringLiteral("themeCard"));
}

// --- state --------------------------------------------------------------------------------------

void UserInfoPanel::refresh()
{
    // Until the first reachability check has answered nothing is known to be wrong: the
    // account as it stands shows meanwhile, never a network error the check may not find.
    const bool reachable = _backendReachable || !_reachabilityChecked;
    // The order decides. A cached grant with a user id wins even if the service is reachable.
    // Otherwise, before the first check has answered, a missing user leads to the sign-in form;
    // once a check has failed, the network error shows, even for a signed-in user.
    if (_permissions.isUsingOfflineCache() && _permissions.userId())
        _card = AccountCard::offlineAccess;
    else if (reachable && !_server.currentUser())
        _card = AccountCard::login;
    else if (reachable)
        _card = AccountCard::user;
    else
        _card = AccountCard::networkError;
    // Exactly one card is left visible. The others are only hidden, so what was typed into the
    // sign-in form survives a change of card.
    for (int i = 0; i < 4; ++i)
        _accountCards[i]->setVisible(i == int(_card));
    // Only a refused secure connection gets a detail line; for every other cause the text is
    // emptied, and the line hides because its visibility follows the text.
    const std::exception_ptr cause = _server.offlineCause();
    _networkErrorDetail->setText(refusedSecureConnection(cause) ? accountFailureText(cause) : QString());
    _networkErrorDetail->setVisible(!_networkErrorDetail->text().isEmpty());

    const AppColors& colors = AppTheme::current().colors;
    _serviceProblem->setVisible(!_server.endpointAllowed());
    _serviceProblem->setStyleSheet(QStringLiteral("color: %1;").arg(colors.danger.name()));
    _signInForm->setWorking(_working);
    // Without a user the card keeps its previous texts. They cannot be seen, since the user card
    // is chosen only while there is a current user.
    if (const auto& user = _server.currentUser())
        _accountCard->showAccount(user->email, user->id);
    _accountCard->setWorking(_working);

    _offlineUserId->setText(_permissions.userId().value_or(QString()));
    if (const auto expires = _permissions.accessExpiresAt())
        _offlineExpiry->setText(tr2("Access valid until ", "授权有效期至 ")
                                + expires->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    _offlineLogoutButton->setEnabled(!_working);

    // While working the button is disabled and loses both text and icon, leaving just the ring;
    // all of it comes back on the next refresh with the flag cleared.
    _retryButton->setEnabled(!_working);
    _retryButton->setText(_working ? QString() : tr2("Retry", "重试"));
    _retryButton->setIcon(_working ? QIcon() : WorkspaceIcons::icon(WorkspaceGlyph::refresh));
    _retrySpinner->setVisible(_working);

    const ThemeMode current = _themeProvider.themeMode();
    for (int i = 0; i < 3; ++i) {
        QToolButton* button = _themeButtons[i];
        // The mark follows the mode the provider holds, not the last click, so a change made
        // elsewhere moves it as well.
        const bool marked = i == int(current);
        button->setChecked(marked);
        QFont font = button->font();
        font.setBold(marked);
        button->setFont(font);
        QColor tint = colors.accent;
        // The accent is thinned to about an eighth of its opacity for the background. The HexArgb
        // format below is needed to carry that into the style sheet, since the plain colour name
        // drops the alpha and would paint the full accent.
        tint.setAlphaF(0.12);
        button->setStyleSheet(marked ? QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 12px; }")
                                           .arg(tint.name(QColor::HexArgb), colors.accent.name())
                                     : QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 12px; }")
                                           .arg(colors.muted.name()));
    }
}

// The flag must be set before refresh, which hands it on to the form, the account card and the
// offline and retry buttons.
void UserInfoPanel::setWorking(bool working)
{
    _working = working;
    refresh();
}

// Rebuilds the columns only when the window crosses between the mobile and the wide form. The
// remembered form starts empty and equals neither value, so the first call always builds. This
// makes it cheap to call on every resize.
void UserInfoPanel::applyLayout()
{
    const bool mobile = Responsive::isMobile(this);
    if (_lastMobile == mobile)
        return;
    _lastMobile = mobile;
    // A widget can hold only one layout, so the old one has to go before the new one is installed.
    // Deleting a layout does not delete its widgets: both halves stay children of the content and
    // are simply added again. On the first call the pointer is null and the delete does nothing.
    delete _columns;
    if (mobile) {
        _columns = new QVBoxLayout(_content);
        _columns->setContentsMargins(16, 8, 16, 16);
    } else {
        _columns = new QHBoxLayout(_content);
        _columns->setContentsMargins(24, 8, 24, 24);
    }
    _columns->setSpacing(kPanelGap);
    // Side by side the halves share the width 5 to 3. At the maximum of 760, margins of 24 at each
    // side and the gap of 16 leave 696, which the factors divide into 435 and 261. Stacked, they
    // get no factors and take the height they need.
    _columns->addWidget(_left, mobile ? 0 : 5);
    _columns->addWidget(_right, mobile ? 0 : 3);
}

void UserInfoPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyLayout();
}

// The form can differ from the one found in the constructor, when the panel may not have had its
// final window yet, so it is determined again here.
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
    // A failed check counts as an answer: the exception is logged and the result stays false,
    // exactly as if the service had said no.
    try {
        reachable = co_await _server.isInitialized();
    } catch (const std::exception& e) {
        qDebug().noquote() << "Account service reachability check failed:" << e.what();
    }
    // Nothing of the panel may be used between the await and this test. The result is kept in a
    // local until then for the same reason.
    if (!self)
        co_return;
    // Both flags change before the single refresh. Marking the check as done first and drawing in
    // between would show a network error for a service that had just answered.
    _backendReachable = reachable;
    _reachabilityChecked = true;
    refresh();
}

// The working flag blocks sign-in and sign-out during the check. The check already redraws with
// its result, while still working; the second refresh, through setWorking, then releases the
// buttons. The panel is tested again here because the inner flow's own test only ends the inner
// flow.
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
    if (!_signInForm->check() || _working)
        co_return;

    // Consent is asked for before anything is sent, and the panel is not yet marked as working
    // while the notice is open. A refusal ends the flow with a message and leaves the form filled
    // in.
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
    // The exception is stored rather than handled in place because C++ does not allow co_await
    // inside a catch block, and reporting it means awaiting a dialog.
    std::exception_ptr failure;
    try {
        co_await server->loginEmail(_signInForm->email(), _signInForm->password());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Logged before the test of the panel, so the failure leaves a trace even if the panel was
        // closed in the meantime. The log takes the general text, the dialog below the one in the
        // user's language.
        const QString text = AppwriteException::textOf(failure);
        qWarning().noquote() << QStringLiteral("登录失败: ") + text;
        if (!self)
            co_return;
        // Released before the dialog, because the await lasts until the user closes it and the
        // ring would keep turning behind the message.
        setWorking(false);
        co_await _showMessage(tr2("Login failed", "登录失败") + QStringLiteral(": ") + accountFailureText(failure), true);
        co_return;
    }
    if (!self)
        co_return;
    // Cleared only after success; a failed attempt keeps the password so that it can be corrected.
    _signInForm->clearPassword();
    setWorking(false);
    co_await _showMessage(tr2("Login successful", "登录成功"), false);
    // The signal comes after the user has dismissed the message, so the panel stays open beneath
    // it. It may have been destroyed during that wait, hence one more test.
    if (self)
        Q_EMIT closeRequested();
}

QCoro::Task<void> UserInfoPanel::_logout()
{
    QPointer<UserInfoPanel> self(this);
    // A click during a running sign-in, sign-out or retry is dropped, not queued.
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
    // If the panel is gone the flow ends without a message, whether the sign-out succeeded or not,
    // as there is nothing left to show it on.
    if (!self)
        co_return;
    setWorking(false);
    // A failure leaves the panel open so the user can try again; only success goes on to ask for
    // closing.
    if (failure) {
        co_await _showMessage(tr2("Logout failed", "退出登录失败") + QStringLiteral(": ") + accountFailureText(failure), true);
        co_return;
    }
    co_await _showMessage(tr2("Logout successful", "退出登录成功"), false);
    if (self)
        Q_EMIT closeRequested();
}

QCoro::Task<bool> UserInfoPanel::_showDataCollectionDialog()
{
    const bool agreed = co_await showDataCollectionNotice(this);
    co_return agreed;
}

// The message is taken by value so that the coroutine keeps its own copy. A reference could point
// to a caller's temporary that is gone once the coroutine has been suspended.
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
    // Confirming finishes the dialog, which lets the await below return. Until then the calling
    // flow is suspended, so callers that go on to use the panel have to test it again.
    connect(confirm, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
    co_await showAppDialog(this, dialog, true);
}
