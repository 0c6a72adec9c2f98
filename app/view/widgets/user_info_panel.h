#pragma once
// The user panel: which account card shows (sign-in form, signed-in account, offline access
// or the network error), the sign-in and sign-out flows, the theme mode and the privacy
// card. It keeps only its flags; the account lives in ServerService and the grant in
// UserPermissions, and the panel redraws whenever either, the theme controller or its own
// state changes.
#include <optional>

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "view/theme_provider.h"

class AppSpinner;
class PrivacyPreferences;
class QBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class ServerService;
class UserAccountCard;
class UserPermissions;
class UserSignInForm;

class UserInfoPanel : public QWidget {
    Q_OBJECT
public:
    struct Dependencies { // all required
        ServerService* server = nullptr;
        UserPermissions* permissions = nullptr;
        ThemeProvider* themeProvider = nullptr;
        PrivacyPreferences* preferences = nullptr;
    };
    enum class AccountCard { offlineAccess, login, user, networkError };

    explicit UserInfoPanel(Dependencies dependencies, QWidget* parent = nullptr);
    ~UserInfoPanel() override;

    AccountCard accountCard() const { return _card; }
    bool working() const { return _working; }
    bool backendReachable() const { return _backendReachable; }
    // The check made as the panel opens has answered (either way).
    bool reachabilityChecked() const { return _reachabilityChecked; }
    // Shown above the account card while the deployment's account service address is
    // refused; it names the setting, never its value.
    QLabel* serviceProblem() const { return _serviceProblem; }

    QCoro::Task<void> _checkNetworkStatus();
    QCoro::Task<void> _handleLogin();
    QCoro::Task<void> _logout();
    QCoro::Task<bool> _showDataCollectionDialog();
    QCoro::Task<void> _showMessage(QString message, bool error);
    void _changeThemeMode(ThemeMode mode);

Q_SIGNALS:
    // After a successful sign-in or sign-out: the frame closes the panel.
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildOfflineCard();
    QWidget* buildNetworkErrorCard();
    QWidget* buildThemeCard();
    void refresh();
    void applyLayout();
    void setWorking(bool working);
    QCoro::Task<void> _retry();

    ServerService& _server;
    UserPermissions& _permissions;
    ThemeProvider& _themeProvider;
    PrivacyPreferences& _preferences;

    bool _working = false;
    bool _reachabilityChecked = false;
    bool _backendReachable = false;
    AccountCard _card = AccountCard::networkError;
    std::optional<bool> _lastMobile;

    QWidget* _content = nullptr;
    QBoxLayout* _columns = nullptr;
    QWidget* _left = nullptr;
    QWidget* _right = nullptr;
    QLabel* _serviceProblem = nullptr;
    QWidget* _accountCards[4] = {};
    QWidget* _themeCard = nullptr;
    QWidget* _privacy = nullptr;

    UserSignInForm* _signInForm = nullptr;
    UserAccountCard* _accountCard = nullptr;
    QLabel* _offlineUserId = nullptr;
    QLabel* _offlineExpiry = nullptr;
    QLabel* _networkErrorDetail = nullptr;
    QPushButton* _offlineLogoutButton = nullptr;
    QPushButton* _retryButton = nullptr;
    AppSpinner* _retrySpinner = nullptr;
    QToolButton* _themeButtons[3] = {};
};
