#pragma once
// The control screen: one card per device command the user may run, and the firmware card
// for users allowed to upgrade firmware. All state belongs to CtrlViewModel; the screen
// follows its notifications and the user's permissions.
#include <map>

#include <QPointer>

#include "appwrite/app_feature.h"
#include "view/pages/device_page.h"

class CtrlCommandCard;
class CtrlFirmwareCard;
class CtrlViewModel;
class QGridLayout;
class QLineEdit;
class UserPermissions;

class CtrlView : public DevicePage {
    Q_OBJECT
public:
    CtrlView(const QString& title, CtrlViewModel& model, UserPermissions& permissions, QWidget* parent = nullptr);
    ~CtrlView() override;

    CtrlCommandCard* card(AppFeature feature) const;
    CtrlFirmwareCard* firmwareCard() const { return _firmware; }

protected:
    void startModel() override;
    void refresh() override;

private:
    void buildCards();
    void layoutGrid(ResponsiveLayout layout);
    void scrollToFirmwareCard();

    CtrlViewModel& _model;
    UserPermissions& _permissions;
    QWidget* _grid = nullptr;
    QGridLayout* _gridLayout = nullptr;
    std::map<AppFeature, CtrlCommandCard*> _cards; // in the grid's order
    CtrlFirmwareCard* _firmware = nullptr;
    QLineEdit* _current = nullptr;
    QLineEdit* _serialPrefix = nullptr;
    QLineEdit* _serialNumber = nullptr;
    int _handledFocusRequests = 0;
    std::optional<ResponsiveLayout> _layout;
    QList<AppFeature> _shown;
};
