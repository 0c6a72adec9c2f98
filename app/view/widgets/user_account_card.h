#pragma once
// The signed-in account in the user panel: the e-mail address and user id, what the account
// may do, the administrators' entry points and the sign-out button, which gives way to a
// progress ring while signing out runs; a line says when no keychain keeps the sign-in past
// this run. The panel signs out.
#include "view/widgets/app_surface.h"

class AppSpinner;
class QLabel;
class QPushButton;
class ServerService;
class UserAdministrationEntries;
class UserPermissions;

class UserAccountCard : public AppSurface {
    Q_OBJECT
public:
    UserAccountCard(ServerService& server, UserPermissions& permissions, QWidget* parent = nullptr);

    // The account as ServerService has it now (nothing while nobody is signed in).
    void showAccount(const QString& email, const QString& userId);
    void setWorking(bool working);

Q_SIGNALS:
    void logoutRequested();

private:
    ServerService& _server;
    QLabel* _email = nullptr;
    QLabel* _thisRunOnly = nullptr;
    QLabel* _userId = nullptr;
    UserAdministrationEntries* _administration = nullptr;
    QPushButton* _logoutButton = nullptr;
    AppSpinner* _logoutSpinner = nullptr;
};
