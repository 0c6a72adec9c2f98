/*
 * Stacks two buttons that each open a page, and leaves the visibility of the whole widget to a
 * FeatureVisibility object bound to the access management feature. Visibility and the enabled
 * state are separate: the permissions drive the first, setWorking the second, and neither changes
 * the other.
 */
#include "view/widgets/user_administration_entries.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "appwrite/user_permissions.h"
#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/pages/access/access_management_page.h"
#include "view/pages/cloud_config_page_view.h"
#include "view/widgets/access_icons.h"
#include "view/widgets/app_page_route.h"
#include "view/widgets/feature_visibility.h"
#include "view/widgets/user_panel_style.h"
#include "view/widgets/workspace_icons.h"

UserAdministrationEntries::UserAdministrationEntries(ServerService& server, UserPermissions& permissions,
                                                     QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("userAdministrationEntries"));
    auto* layout = UserPanelStyle::column(this);
    _manageCloudButton = new QPushButton(WorkspaceIcons::icon(WorkspaceGlyph::cloud),
                                         tr2("Manage cloud configurations", "云端配置管理"), this);
    _manageCloudButton->setObjectName(QStringLiteral("manageCloudConfigsButton"));
    UserPanelStyle::tone(_manageCloudButton, AppTheme::current().colors.accent, true);
    _manageCloudButton->setMinimumHeight(40);
    // Opening the page is asynchronous and a click handler has nothing to await it with, so the
    // task goes to fireAndForget together with a name for it.
    connect(_manageCloudButton, &QPushButton::clicked, this,
            [this] { fireAndForget(CloudConfigPageView::open(this), "cloud configurations"); });
    layout->addWidget(_manageCloudButton);

    _accessManagementButton = new QPushButton(AccessIcons::icon(AccessGlyph::manageAccounts),
                                              tr2("Permission management", "权限管理"), this);
    _accessManagementButton->setObjectName(QStringLiteral("accessManagementButton"));
    _accessManagementButton->setProperty("appButton", QStringLiteral("filled"));
    // Capturing the two reference parameters binds to the objects behind them, so the handler
    // stays valid after the constructor returns. Both objects must outlive this widget. A new page
    // is created on each click.
    connect(_accessManagementButton, &QPushButton::clicked, this, [this, &server, &permissions] {
        openAppPage(this, new AccessManagementPage({.server = &server, .permissions = &permissions}));
    });
    layout->addWidget(_accessManagementButton);
    // It is given this widget rather than a single button, so both entries appear and disappear
    // together. No member is needed because nothing here talks to it again.
    new FeatureVisibility(AppFeature::accessManage, this, permissions);
}

void UserAdministrationEntries::setWorking(bool working)
{
    _manageCloudButton->setEnabled(!working);
    _accessManagementButton->setEnabled(!working);
}
