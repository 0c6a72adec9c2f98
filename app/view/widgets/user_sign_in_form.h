#pragma once
// The sign-in form of the user panel: the e-mail and password fields with their checks, the
// password's show/hide toggle and the sign-in button, which gives way to a progress ring
// while signing in runs. It collects and checks; the panel signs in.
#include <optional>

#include "view/widgets/app_surface.h"

class AppSpinner;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class UserSignInForm : public AppSurface {
    Q_OBJECT
public:
    explicit UserSignInForm(QWidget* parent = nullptr);
    ~UserSignInForm() override;

    // The field checks: the message to show under the field, or none.
    static std::optional<QString> emailError(const QString& email);
    static std::optional<QString> passwordError(const QString& password);

    QString email() const;
    QString password() const;
    void clearPassword();
    // Shows each field's problem under it; true when there is none.
    bool check();
    bool passwordVisible() const { return _passwordVisible; }
    void setWorking(bool working);

Q_SIGNALS:
    // The sign-in button was pressed (or Enter in the password field).
    void submitted();

private:
    void refresh();

    bool _working = false;
    bool _passwordVisible = false;
    QLineEdit* _email = nullptr;
    QLineEdit* _password = nullptr;
    QToolButton* _passwordToggle = nullptr;
    QLabel* _emailError = nullptr;
    QLabel* _passwordError = nullptr;
    QPushButton* _loginButton = nullptr;
    AppSpinner* _loginSpinner = nullptr;
};
