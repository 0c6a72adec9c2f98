#pragma once
// The control screen: one card per device command the user may run, and the firmware card
// for users allowed to upgrade firmware. All state belongs to CtrlViewModel; the screen
// follows its notifications and the user's permissions.
#include <map>

#include <QPointer>
#include <QWidget>

#include "appwrite/app_feature.h"
#include "view/responsive.h"

class CtrlCommandCard;
class CtrlFirmwareCard;
class CtrlViewModel;
class DashboardPage;
class QGridLayout;
class QLineEdit;
class UserPermissions;

class CtrlView : public QWidget {
    Q_OBJECT
public:
    CtrlView(const QString& title, CtrlViewModel& model, UserPermissions& permissions, QWidget* parent = nullptr);
    ~CtrlView() override;

    CtrlCommandCard* card(AppFeature feature) const;
    CtrlFirmwareCard* firmwareCard() const { return _firmware; }
    DashboardPage* page() const { return _page; }
    // Applies the model's state now instead of at the next turn of the event loop.
    void refreshNow() { refresh(); }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildCards();
    void scheduleRefresh();
    void refresh();
    void layoutGrid(ResponsiveLayout layout);
    void scrollToFirmwareCard();

    CtrlViewModel& _model;
    UserPermissions& _permissions;
    DashboardPage* _page = nullptr;
    QWidget* _grid = nullptr;
    QGridLayout* _gridLayout = nullptr;
    std::map<AppFeature, CtrlCommandCard*> _cards; // in the grid's order
    CtrlFirmwareCard* _firmware = nullptr;
    QLineEdit* _current = nullptr;
    QLineEdit* _serialPrefix = nullptr;
    QLineEdit* _serialNumber = nullptr;
    int _handledFocusRequests = 0;
    bool _initialised = false;
    bool _refreshPending = false;
    std::optional<ResponsiveLayout> _layout;
    QList<AppFeature> _shown;
};
