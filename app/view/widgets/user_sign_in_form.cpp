/*
 * Builds a login card and keeps its look in step with two flags, one for password visibility and
 * one for work in progress. The toggle's handler and setWorking() change a flag and then call
 * refresh(), which derives the widget state from both. The submitted signal carries no data and is
 * emitted without running check(), so a receiver calls check() itself and reads the fields through
 * email() and password().
 */
#include "view/widgets/user_sign_in_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/widgets/app_input_decoration.h"
#include "view/widgets/app_section_header.h"
#include "view/widgets/app_spinner.h"
#include "view/widgets/user_panel_style.h"
#include "view/widgets/workspace_icons.h"

using namespace UserPanelStyle;

namespace {
// A plain label in the danger colour, hidden until showProblem has a message for it, so that it
// takes no room in the column before then.
QLabel* errorLabel(QWidget* parent, const QString& objectName)
{
    QLabel* label = plainLabel(QString(), parent, objectName);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, AppTheme::current().colors.danger);
    label->setPalette(palette);
    label->hide();
    return label;
}

// Shows the problem under its field; true when there is none.
bool showProblem(QLabel* label, const std::optional<QString>& problem)
{
    // An absent problem also clears the old text, so a hidden label holds no stale message.
    label->setText(problem.value_or(QString()));
    label->setVisible(problem.has_value());
    return !problem;
}
} // namespace

UserSignInForm::UserSignInForm(QWidget* parent) : AppSurface(nullptr, kCard, parent)
{
    setObjectName(QStringLiteral("loginCard"));
    auto* body = new QWidget;
    auto* layout = column(body);
    layout->addWidget(new AppSectionHeader(
        {.title = tr2("Login", "登录"), .icon = WorkspaceIcons::icon(WorkspaceGlyph::person), .accent = AppColorToken::accent}));

    _email = new QLineEdit(body);
    _email->setObjectName(QStringLiteral("loginEmail"));
    // The hints steer on-screen keyboards; what counts as a valid address is decided by
    // emailError.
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
    // As high as the field it sits beside, so that its eye lies on the field's middle.
    _passwordToggle->setIconSize(QSize(22, 22));
    _passwordToggle->setFixedSize(44, _password->sizeHint().height());
    // A checkable button has already flipped its own checked state when clicked arrives. refresh()
    // then sets that state from _passwordVisible, which is the value that counts.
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
    connect(_loginButton, &QPushButton::clicked, this, &UserSignInForm::submitted);
    // Enter goes through the button's click(), which does nothing on a disabled button, so it
    // cannot submit again while work runs.
    connect(_password, &QLineEdit::returnPressed, _loginButton, &QPushButton::click);
    layout->addWidget(_loginButton);
    setChild(body);
    // Comes last because it touches the password field, the toggle, the button and the ring, which
    // must all exist by now.
    refresh();
}

// Runs before the base classes are torn down, so the password field can still be reached.
UserSignInForm::~UserSignInForm()
{
    // The typed password does not linger in freed memory.
    QString text = _password->text();
    text.fill(QChar(0));
    _password->clear();
}

std::optional<QString> UserSignInForm::emailError(const QString& email)
{
    if (email.isEmpty())
        return tr2("Please input email", "请输入邮箱");
    // Word characters, dots and hyphens, an at-sign, dotted labels and a last label of 2 to
    // 4 characters; the whole text must match, nothing is trimmed.
    static const QRegularExpression pattern(QStringLiteral(R"(^[\w.-]+@([\w-]+\.)+[\w-]{2,4}$)"));
    // With mail.site.org after the at-sign, the repeated group takes "mail." and "site." and the
    // last label is "org". A domain of site.museum fails, since its last label has six characters,
    // and so does a bare "site", which has no dot.
    if (!pattern.match(email).hasMatch())
        return tr2("Invalid email", "邮箱格式错误");
    return std::nullopt;
}

std::optional<QString> UserSignInForm::passwordError(const QString& password)
{
    if (password.isEmpty())
        return tr2("Please input password", "请输入密码");
    // size() counts UTF-16 units, so a character outside the basic plane counts as two. Five units
    // fail, six pass.
    if (password.size() < 6)
        return tr2("Password must be at least 6 characters long", "密码长度至少为6位");
    return std::nullopt;
}

QString UserSignInForm::email() const { return _email->text(); }
QString UserSignInForm::password() const { return _password->text(); }
void UserSignInForm::clearPassword() { _password->clear(); }

bool UserSignInForm::check()
{
    // Both results are computed before they are combined: chaining the two calls with && would
    // leave the password's message out of date whenever the email is wrong.
    const bool emailFine = showProblem(_emailError, emailError(_email->text()));
    const bool passwordFine = showProblem(_passwordError, passwordError(_password->text()));
    return emailFine && passwordFine;
}

void UserSignInForm::setWorking(bool working)
{
    _working = working;
    refresh();
}

void UserSignInForm::refresh()
{
    _password->setEchoMode(_passwordVisible ? QLineEdit::Normal : QLineEdit::Password);
    _passwordToggle->setChecked(_passwordVisible);
    // The eye says what a press does: struck through while the password shows.
    _passwordToggle->setIcon(WorkspaceIcons::icon(_passwordVisible ? WorkspaceGlyph::visibilityOff : WorkspaceGlyph::visibility));
    _passwordToggle->setText(_passwordVisible ? tr2("Hide password", "隐藏密码") : tr2("Show password", "显示密码"));
    _passwordToggle->setToolButtonStyle(Qt::ToolButtonIconOnly);
    _passwordToggle->setToolTip(_passwordVisible ? tr2("Hide password", "隐藏密码") : tr2("Show password", "显示密码"));
    _loginButton->setEnabled(!_working);
    // The ring lies in a layout on the button itself, so the label is emptied while it shows;
    // otherwise both would be drawn in the same place.
    _loginButton->setText(_working ? QString() : tr2("Login", "登录"));
    _loginSpinner->setVisible(_working);
}
