#pragma once
// The administrators' page: every user's access and the access templates, with the
// editors opened from it. It follows the signed-in user's management right while open:
// losing it (or going offline) empties and locks the page.
#include <memory>
#include <optional>

#include <QWidget>
#include <qcoro/qcorotask.h>

#include "appwrite/access_template.h"
#include "appwrite/managed_user.h"
#include "appwrite/management_error.h"
#include "view/pages/access/access_row_list_model.h"
#include "view/coalesced_call.h"

class AccessManagementService;
class AccessManagementViewModel;
class AccessRowList;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;
class ServerService;
class UserPermissions;

class AccessManagementPage : public QWidget {
    Q_OBJECT
public:
    struct Dependencies { // both required
        ServerService* server = nullptr;
        UserPermissions* permissions = nullptr;
    };

    explicit AccessManagementPage(Dependencies dependencies, QWidget* parent = nullptr);
    ~AccessManagementPage() override;

    // What an administrator is told, in the active language.
    static QString _errorText(ManagementError error);

    AccessManagementViewModel& viewModel() const { return *_viewModel; }
    // The users the search shows, in order.
    QStringList shownUserIds() const;
    // The two lists, of the users the search shows and of the templates.
    AccessRowList* userList() const { return _userList; }
    AccessRowList* templateList() const { return _templateList; }

    QCoro::Task<void> _editUser(ManagedUser user);
    QCoro::Task<void> _editTemplate(std::optional<AccessTemplate> accessTemplate);
    QCoro::Task<void> _deleteTemplate(AccessTemplate accessTemplate);
    void _accessChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildTopBar();
    void rebuild();
    void rebuildUsers();
    void rebuildTemplates();
    void scheduleRebuild() { _rebuild.schedule(); }
    QCoro::Task<void> _saved();
    void _userAction(const QString& userId, AccessRowAction action);
    void _templateAction(const QString& templateId, AccessRowAction action);

    ServerService& _server;
    UserPermissions& _permissions;
    std::shared_ptr<AccessManagementService> _service;
    AccessManagementViewModel* _viewModel = nullptr;
    QString _search;
    CoalescedCall _rebuild{this, [this] { rebuild(); }};

    QToolButton* _refresh = nullptr;
    QTabBar* _tabs = nullptr;
    QStackedWidget* _body = nullptr;
    QWidget* _errorHolder = nullptr;
    QStackedWidget* _tabPages = nullptr;
    QLineEdit* _searchField = nullptr;
    QStackedWidget* _userBody = nullptr;  // the list or its empty state
    QStackedWidget* _templateBody = nullptr;
    AccessRowList* _userList = nullptr;
    AccessRowList* _templateList = nullptr;
    QPushButton* _newTemplate = nullptr;
};
