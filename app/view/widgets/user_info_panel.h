#pragma once
// The user panel: sign-in and sign-out, the signed-in account with its rights, the theme
// mode and the privacy card. It keeps only its form and three flags; the account lives in
// ServerService and the grant in UserPermissions, and the panel redraws whenever either,
// the theme controller or its own state changes.
#include <optional>

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "view/theme_provider.h"

class AppSpinner;
class PrivacyPreferences;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class ServerService;
class UserPermissions;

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

    // The field checks: the message to show under the field, or none.
    static std::optional<QString> emailError(const QString& email);
    static std::optional<QString> passwordError(const QString& password);

    AccountCard accountCard() const { return _card; }
    bool working() const { return _working; }
    bool backendReachable() const { return _backendReachable; }
    bool passwordVisible() const { return _passwordVisible; }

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
    QWidget* buildLoginCard();
    QWidget* buildUserCard();
    QWidget* buildOfflineCard();
    QWidget* buildNetworkErrorCard();
    QWidget* buildThemeCard();
    QWidget* accessDetails(const QString& objectName);
    void refresh();
    void applyLayout();
    void setWorking(bool working);
    QCoro::Task<void> _retry();

    ServerService& _server;
    UserPermissions& _permissions;
    ThemeProvider& _themeProvider;
    PrivacyPreferences& _preferences;

    bool _working = false;
    bool _backendReachable = false;
    bool _passwordVisible = false;
    AccountCard _card = AccountCard::networkError;
    std::optional<bool> _lastMobile;

    QWidget* _content = nullptr;
    QBoxLayout* _columns = nullptr;
    QWidget* _left = nullptr;
    QWidget* _right = nullptr;
    QWidget* _accountCards[4] = {};
    QWidget* _themeCard = nullptr;
    QWidget* _privacy = nullptr;

    QLineEdit* _email = nullptr;
    QLineEdit* _password = nullptr;
    QToolButton* _passwordToggle = nullptr;
    QLabel* _emailError = nullptr;
    QLabel* _passwordError = nullptr;
    QPushButton* _loginButton = nullptr;
    AppSpinner* _loginSpinner = nullptr;

    QLabel* _userEmail = nullptr;
    QLabel* _userId = nullptr;
    QPushButton* _manageCloudButton = nullptr;
    QPushButton* _logoutButton = nullptr;
    QPushButton* _accessManagementButton = nullptr;
    AppSpinner* _logoutSpinner = nullptr;
    QLabel* _offlineUserId = nullptr;
    QLabel* _offlineExpiry = nullptr;
    QPushButton* _offlineLogoutButton = nullptr;
    QPushButton* _retryButton = nullptr;
    AppSpinner* _retrySpinner = nullptr;
    QToolButton* _themeButtons[3] = {};
};
