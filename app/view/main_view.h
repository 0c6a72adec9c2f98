#pragma once
// The application's one top-level screen: the header bar over the pages the user may see,
// with a navigation fitted to the window width (chip strip, icon rail or labelled rail).
// It opens the device panel and the user panel (bottom sheet or dialog by width) and runs
// the Bluetooth permission flow the device panel asks for. Pages keep their state while
// another page is shown.
#include <map>
#include <optional>

#include <QList>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "model/bms_model/bms_scan_serial.h"
#include "view/page_kind.h"
#include "view/responsive.h"

class AppUpdatePromptScheduler;
class BluetoothAccess;
class BluetoothPermissionGate;
class CtrlFirmwareFlow;
class HeaderView;
class HeaderViewModel;
class LinkedSerial;
class MainNavigation;
class MenuViewModel;
class PrivacyPreferences;
class QBoxLayout;
class QStackedWidget;
class QVBoxLayout;
class ServerService;
class AppLinkService;
class UserPermissions;
struct FirmwareUpdateOffer;

class MainView : public QWidget {
    Q_OBJECT
public:
    // Every collaborator is required: the composition root hands in the process-wide ones.
    struct Dependencies {
        UserPermissions* permissions = nullptr;
        MenuViewModel* menu = nullptr;
        HeaderViewModel* header = nullptr;
        PrivacyPreferences* preferences = nullptr;
        BluetoothAccess* bluetooth = nullptr;
        ServerService* server = nullptr;
        AppLinkService* links = nullptr;          // launch links; only read when runStartup
        bool runStartup = true;                   // tests of the window alone leave it out
    };

    explicit MainView(Dependencies dependencies, QWidget* parent = nullptr);
    ~MainView() override;

    // The narrowest window the mobile layout is made for; a page shown that needs more
    // room widens it while it shows. The wider layouts never hold the window: it may
    // always narrow straight into the mobile class.
    static constexpr int kNarrowestWidth = 360;
    QSize minimumSizeHint() const override;

    // --- state ---------------------------------------------------------------------------
    bool devicePanelOpen() const { return _devicePanelOpen; }
    bool userPanelOpen() const { return _userPanelOpen; }
    bool firmwarePromptOpen() const { return _firmwarePromptOpen; }
    // The firmware prompt's flag; its closing lets the update prompt go on.
    void setFirmwarePromptOpen(bool open);
    LinkedSerial& linkedSerial() const { return *_linkedSerial; }
    BluetoothPermissionGate& permissionGate() const { return *_permissionGate; }
    const QList<PageDestination>& destinations() const { return _destinations; }
    // The index of the shown page, or none before the first frame.
    std::optional<int> tabController() const { return _tabController; }
    QWidget* currentPage() const;
    QWidget* pageOf(PageKind kind) const;
    ResponsiveLayout layoutClass() const { return _layout; }
    HeaderView* header() const { return _header; }
    MainNavigation* navigation() const { return _navigation; }
    MenuViewModel& menu() const { return _menu; }
    PrivacyPreferences& preferences() const { return _preferences; }
    UserPermissions& permissions() const { return _permissions; }
    ServerService& server() const;
    AppUpdatePromptScheduler& updatePromptScheduler() const { return *_updatePrompt; }
    // The update prompt's readiness test: start-up done, no pending link, no panel or
    // firmware prompt open, and nothing lies above the main view.
    bool updatePromptMayShow() const;

    // Shows a page of the current list (the navigation does this on a tap).
    void selectPage(int index);

    // --- panels and flows ------------------------------------------------------------------
    QCoro::Task<void> _showDeviceConnectionPanel(std::optional<BmsScanSerial> serial = std::nullopt);
    QCoro::Task<void> _showUserInfoPanel();
    QCoro::Task<bool> _checkAndRequestPermissions();
    // An offer of the control screen's automatic check: asks, and on "Update Now" opens the
    // control page and starts the download there. Offers while the prompt is open are dropped.
    QCoro::Task<void> _showFirmwareUpdatePrompt(FirmwareUpdateOffer offer, CtrlFirmwareFlow& control);
    // Shows the control page when the user may see it.
    void _openControlPage();
    // The explanation and denial dialogs of the permission flow.
    QCoro::Task<bool> explainBluetooth();
    QCoro::Task<void> denyBluetooth();

Q_SIGNALS:
    // A panel or prompt closed: the update prompt may go on.
    void promptsMayResume();
    void pagesChanged();

protected:
    // The first paint queues what waits for the first frame.
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuildPages();
    // What waits for the first frame: the pages not on screen, then the start-up sequence.
    void _afterFirstFrame();
    // Builds the pages that wait for the first frame now (a page asked for earlier).
    void _completePages();
    void applyLayout(ResponsiveLayout layout);

    UserPermissions& _permissions;
    MenuViewModel& _menu;
    PrivacyPreferences& _preferences;
    BluetoothAccess& _bluetooth;
    ServerService& _server;
    AppLinkService* _links;
    AppUpdatePromptScheduler* _updatePrompt;
    BluetoothPermissionGate* _permissionGate;
    LinkedSerial* _linkedSerial;
    bool _runStartup;
    bool _devicePanelOpen = false;
    bool _userPanelOpen = false;
    bool _firmwarePromptOpen = false;
    bool _firstFramePainted = false;
    bool _allPagesWanted = false;
    std::optional<int> _tabController;
    QList<PageDestination> _destinations;
    std::map<PageKind, QPointer<QWidget>> _pages;
    ResponsiveLayout _layout = ResponsiveLayout::desktop;

    QVBoxLayout* _outer;
    HeaderView* _header;
    QWidget* _body;
    QBoxLayout* _bodyLayout = nullptr;
    MainNavigation* _navigation;
    QStackedWidget* _stack;
};
