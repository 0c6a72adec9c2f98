/*
 * The constructor builds the whole card once; afterwards only texts, visibility and the enabled
 * state change. The e-mail and id labels start empty and are filled by showAccount, while
 * setWorking switches the sign-out button and the administrators' entries together. A click on the
 * sign-out button only emits logoutRequested, and the owner reports progress back through
 * setWorking.
 */
#include "view/widgets/user_account_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "appwrite/appwrite_client.h"
#include "appwrite/server_service.h"
#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_spinner.h"
#include "view/widgets/user_access_details.h"
#include "view/widgets/user_administration_entries.h"
#include "view/widgets/user_panel_style.h"
#include "view/widgets/workspace_icons.h"

using namespace UserPanelStyle;

UserAccountCard::UserAccountCard(ServerService& server, UserPermissions& permissions, QWidget* parent)
    : AppSurface(nullptr, kCard, parent), _server(server)
{
    // The body is assembled first and handed to the surface by setChild at the very end. The
    // access details and the administration entries are created without a parent because adding
    // them to the body's layout gives them one.
    setObjectName(QStringLiteral("userCard"));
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
    _email = plainLabel(QString(), names, QStringLiteral("userEmail"));
    QFont bold = _email->font();
    bold.setBold(true);
    _email->setFont(bold);
    nameColumn->addWidget(_email);
    nameColumn->addWidget(captionLabel(tr2("User Info", "用户信息"), names));
    headRow->addWidget(names, 1);
    layout->addWidget(head);

    auto* idBox = new QWidget(body);
    idBox->setObjectName(QStringLiteral("userIdBox"));
    idBox->setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the border to the box itself. A rule without a selector would also
    // apply to the caption and the id label inside it and frame each of them.
    idBox->setStyleSheet(QStringLiteral("#userIdBox { border: 1px solid %1; border-radius: 12px; }")
                             .arg(AppTheme::current().colors.muted.name()));
    auto* idColumn = column(idBox, 2);
    idColumn->setContentsMargins(12, 10, 12, 10);
    idColumn->addWidget(captionLabel(tr2("User ID", "用户ID"), idBox));
    _userId = selectableLabel(idBox, QStringLiteral("userId"));
    idColumn->addWidget(_userId);
    layout->addWidget(idBox);
    _thisRunOnly = plainLabel(tr2("No keychain answered: this sign-in is kept for this run only. You will sign in again "
                                  "after a restart.",
                                  "没有钥匙串应答：本次登录只保留到程序退出，重启后需重新登录。"),
                              body, QStringLiteral("userSignInThisRunOnly"));
    _thisRunOnly->setWordWrap(true);
    _thisRunOnly->setProperty("appText", QStringLiteral("hint"));
    // Stays hidden until showAccount has asked the client, so the warning never shows before an
    // account does.
    _thisRunOnly->hide();
    layout->addWidget(_thisRunOnly);
    // It follows the permissions by itself.
    auto* details = new UserAccessDetails(permissions);
    details->setObjectName(QStringLiteral("userAccessDetails"));
    layout->addWidget(details);

    _administration = new UserAdministrationEntries(server, permissions);
    layout->addWidget(_administration);

    _logoutButton = new QPushButton(tr2("Logout", "退出登录"), body);
    _logoutButton->setObjectName(QStringLiteral("logoutButton"));
    tone(_logoutButton, AppTheme::current().colors.danger, false);
    _logoutButton->setMinimumHeight(40);
    // The ring sits inside the button and takes the place of its text: setWorking empties the text
    // whenever it shows the ring.
    _logoutSpinner = ringIn(_logoutButton, 18, AppColorToken::danger);
    connect(_logoutButton, &QPushButton::clicked, this, &UserAccountCard::logoutRequested);
    layout->addWidget(_logoutButton);
    setChild(body);
}

// The caller passes the e-mail and id, but whether the session outlives this run is read from the
// client on each call. The warning line is therefore only as current as the last call.
void UserAccountCard::showAccount(const QString& email, const QString& userId)
{
    _email->setText(email);
    _userId->setText(userId);
    _thisRunOnly->setVisible(_server.client().sessionKeptForThisRunOnly());
}

// Repeating a call with the same value leaves the card as it is, which matters because the panel
// calls this on every refresh, not only when work starts or ends. The minimum height set in the
// constructor keeps the button from shrinking while its text is empty.
void UserAccountCard::setWorking(bool working)
{
    _administration->setWorking(working);
    _logoutButton->setEnabled(!working);
    _logoutButton->setText(working ? QString() : tr2("Logout", "退出登录"));
    _logoutSpinner->setVisible(working);
}
