#pragma once
// The administrators' entry points in the user panel: "Manage cloud configurations" above
// "Permission management", each opening its page above the panel. Shown only while the
// user may manage access, following every change of the rights.
#include <QWidget>

class QPushButton;
class ServerService;
class UserPermissions;

class UserAdministrationEntries : public QWidget {
    Q_OBJECT
public:
    UserAdministrationEntries(ServerService& server, UserPermissions& permissions, QWidget* parent = nullptr);

    // Both entries are disabled while the panel signs in or out.
    void setWorking(bool working);

private:
    QPushButton* _manageCloudButton = nullptr;
    QPushButton* _accessManagementButton = nullptr;
};
