#include "view/main_view.h"

#include <QEvent>
#include <algorithm>

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "appwrite/server_service.h"
#include "appwrite/user_permissions.h"
#include "core/clock.h"
#include "core/fire_and_forget.h"
#include "core/required.h"
#include "firmware_update/firmware_update_offer.h"
#include "generated/app_localizations.h"
#include "privacy/privacy_preferences.h"
#include "tools/bluetooth_access.h"
#include "tools/bluetooth_permission_gate.h"
#include "view/app_theme.h"
#include "view/app_update_prompt_scheduler.h"
#include "view/app_with_providers.h"
#include "view/firmware_update_prompt.h"
#include "view/header_view.h"
#include "view/linked_serial.h"
#include "view/page_factory.h"
#include "view/privacy_consent_dialogs.h"
#include "view/set_aside_files_notice.h"
#include "view/startup_sequence.h"
#include "view/widgets/dashboard_page.h"
#include "view/startup_state.h"
#include "view/theme_provider.h"
#include "view/update_dialog.h"
#include "view/widgets/adaptive_panel.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_modal_layer.h"
#include "view/widgets/device_connection_panel.h"
#include "view/widgets/main_navigation.h"
#include "view/widgets/user_info_panel.h"
#include "view/widgets/workspace_icons.h"
#include "view_model/ctrl_firmware_flow.h"
#include "view_model/menu_view_model.h"

namespace {
// The pages one above the other. Only the page shown sets how narrow the window may be: a
// page that needs more room than the others widens the window only while it shows.
class PageStack final : public QStackedWidget {
public:
    explicit PageStack(QWidget* parent) : QStackedWidget(parent)
    {
        connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
    }

    QSize minimumSizeHint() const override
    {
        const QWidget* page = currentWidget();
        return page ? page->minimumSizeHint().expandedTo(page->minimumSize()) : QSize();
    }
};

QList<PageKind> kindsOf(const QList<PageDestination>& destinations)
{
    QList<PageKind> kinds;
    for (const PageDestination& d : destinations)
        kinds << d.kind;
    return kinds;
}

// A tinted box with an icon and a reason text, below a dialog's message.
QWidget* reasonBox(const QIcon& icon, const QString& text, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("permissionReasonBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    QColor tint = AppTheme::current().colors.accent;
    tint.setAlphaF(0.08);
    box->setStyleSheet(QStringLiteral("#permissionReasonBox { background: %1; border-radius: 12px; }")
                           .arg(tint.name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    auto* iconLabel = new QLabel(box);
    iconLabel->setPixmap(AppIcons::tinted(icon, AppTheme::current().colors.accent, 20, box->devicePixelRatioF()));
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    auto* label = new QLabel(text, box);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    return box;
}

QWidget* messageWithReason(const QString& message, QWidget* reason)
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* text = new QLabel(message, body);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);
    reason->setParent(body);
    column->addWidget(reason);
    return body;
}

// The two steps of the permission flow; nothing is shown once the main view is gone.
QCoro::Task<bool> explanationStep(QPointer<MainView> view)
{
    if (!view)
        co_return false;
    const bool goOn = co_await view->explainBluetooth();
    co_return goOn;
}

QCoro::Task<void> denialStep(QPointer<MainView> view)
{
    if (view)
        co_await view->denyBluetooth();
}

QCoro::Task<bool> checkPermissionsOf(QPointer<MainView> view)
{
    if (!view)
        co_return false;
    const bool granted = co_await view->_checkAndRequestPermissions();
    co_return granted;
}
} // namespace

MainView::MainView(Dependencies dependencies, QWidget* parent)
    : QWidget(parent),
      _permissions(required(dependencies.permissions, "permissions")),
      _menu(required(dependencies.menu, "menu")),
      _preferences(required(dependencies.preferences, "preferences")),
      _bluetooth(required(dependencies.bluetooth, "bluetooth")),
      _server(required(dependencies.server, "server")),
      _links(dependencies.runStartup ? &required(dependencies.links, "links") : dependencies.links),
      _permissionGate(new BluetoothPermissionGate(_bluetooth, this)),
      _linkedSerial(new LinkedSerial(this)),
      _runStartup(dependencies.runStartup)
{
    setObjectName(QStringLiteral("mainView"));
    // From its creation on, the main view takes the launch link and the links that follow;
    // those that come before start-up has finished wait in its start-up state.
    if (_runStartup) {
        StartupState::attach(*this, *_links);
        SetAsideFilesNotice::attach(*this);
    }
    _outer = new QVBoxLayout(this);
    // How narrow the window may be is minimumSizeHint's to say (the frame's layout asks it),
    // also when the view is a window of its own.
    _outer->setSizeConstraint(QLayout::SetNoConstraint);
    QPointer<MainView> self(this);
    _header = new HeaderView(
        [self] {
            if (self)
                fireAndForget(self->_showDeviceConnectionPanel(), "device panel");
        },
        [self] {
            if (self)
                fireAndForget(self->_showUserInfoPanel(), "user panel");
        },
        {.menu = &_menu, .header = &required(dependencies.header, "header"), .permissions = &_permissions}, this);
    _outer->addWidget(_header);
    _body = new QWidget(this);
    _body->setObjectName(QStringLiteral("mainBody"));
    _outer->addWidget(_body, 1);
    _navigation = new MainNavigation(_body);
    _stack = new PageStack(_body);
    _stack->setObjectName(QStringLiteral("mainPages"));
    connect(_navigation, &MainNavigation::selectionRequested, this, &MainView::selectPage);

    // The update prompt waits for a moment when nothing else is on screen.
    _updatePrompt = new AppUpdatePromptScheduler(
        [self] { return self && self->updatePromptMayShow(); },
        [self]() -> QCoro::Task<void> {
            if (!self || !self->_runStartup)
                return []() -> QCoro::Task<void> { co_return; }();
            const std::optional<VersionApp> latest = StartupState::of(*self).latestVersion();
            return UpdateDialog::showUpdateDialog(self, latest.value_or(VersionApp{}));
        },
        this);
    connect(this, &MainView::promptsMayResume, _updatePrompt, &AppUpdatePromptScheduler::resume);

    connect(&_permissions, &UserPermissions::changed, this, &MainView::rebuildPages);
    // The layout class of the window this view is made in (the view's own width follows
    // with its first resize), before the pages: the navigation is then built once, for the
    // class the first frame shows, rather than for a view of no size and again.
    applyLayout(Responsive::layoutOf(this));
    rebuildPages();
}

MainView::~MainView() { _updatePrompt->dispose(); }

ServerService& MainView::server() const { return _server; }

QSize MainView::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    // Only the mobile layout's needs hold the window: what the rails' layouts need would keep
    // it from narrowing into the mobile class at all, and each class's pages fit its
    // narrowest width.
    hint.setWidth(_layout == ResponsiveLayout::mobile ? std::max(hint.width(), kNarrowestWidth) : kNarrowestWidth);
    return hint;
}

void MainView::setFirmwarePromptOpen(bool open)
{
    const bool closed = _firmwarePromptOpen && !open;
    _firmwarePromptOpen = open;
    if (closed)
        Q_EMIT promptsMayResume();
}

QCoro::Task<void> MainView::_showFirmwareUpdatePrompt(FirmwareUpdateOffer offer, CtrlFirmwareFlow& control)
{
    if (_firmwarePromptOpen || !_permissions.allows(AppFeature::firmwareUpgrade)
        || !_permissions.canViewPage(PageCatalog::pageKey(PageKind::control)))
        co_return;
    QPointer<MainView> self(this);
    _firmwarePromptOpen = true;
    try {
        const bool now = co_await FirmwareUpdatePrompt::ask(this, offer);
        if (now && self) {
            control.selectCloudOffer(offer);
            self->_openControlPage();
            control.requestFirmwareCardFocus();
            co_await sleepFor(Millis(400));
            // The control page shows how the installation goes; the prompt stays counted
            // as open until it ends, so no other prompt covers it.
            if (self)
                co_await control.startDownload();
        }
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("Firmware update prompt failed: ") + QString::fromUtf8(error.what());
    }
    if (self)
        self->setFirmwarePromptOpen(false);
}

void MainView::_openControlPage()
{
    for (int index = 0; index < _destinations.size(); ++index)
        if (_destinations[index].kind == PageKind::control) {
            selectPage(index);
            return;
        }
}

bool MainView::updatePromptMayShow() const
{
    if (!_runStartup || _devicePanelOpen || _userPanelOpen || _firmwarePromptOpen)
        return false;
    StartupState& state = StartupState::of(const_cast<MainView&>(*this));
    if (!state.startupDone() || state.pendingLink())
        return false;
    // Nothing (a dialog, a sheet, another screen) lies above the main view.
    for (const AppModalLayer* layer : window()->findChildren<AppModalLayer*>())
        if (layer->isVisible() && !layer->isDestroying())
            return false;
    return isVisible();
}

QWidget* MainView::currentPage() const { return _stack->currentWidget(); }

QWidget* MainView::pageOf(PageKind kind) const
{
    const_cast<MainView*>(this)->_completePages();
    const auto it = _pages.find(kind);
    return it == _pages.end() ? nullptr : it->second.data();
}

// --- pages ---------------------------------------------------------------------------------

void MainView::rebuildPages()
{
    QList<PageDestination> next;
    for (const PageDestination& d : PageCatalog::all())
        if (_permissions.canViewPage(PageCatalog::pageKey(d.kind)))
            next << d;
    const bool sameKinds = _tabController && kindsOf(next) == kindsOf(_destinations);
    const bool complete = std::all_of(next.cbegin(), next.cend(), [this](const PageDestination& d) {
        const auto it = _pages.find(d.kind);
        return it != _pages.end() && it->second;
    });
    _destinations = next;
    if (!sameKinds || !complete) {
        // Pages that stay keep their widget, and with it their state.
        const QList<PageKind> kinds = kindsOf(next);
        for (auto it = _pages.begin(); it != _pages.end();) {
            if (!kinds.contains(it->first)) {
                delete it->second.data();
                it = _pages.erase(it);
            } else {
                ++it;
            }
        }
        while (_stack->count() > 0)
            _stack->removeWidget(_stack->widget(0));
        const int selected = sameKinds ? _tabController.value_or(0) : 0;
        for (int index = 0; index < next.size(); ++index) {
            QPointer<QWidget>& page = _pages[next[index].kind];
            // Before the first frame only the page on screen is built; the others follow it.
            if (!page && (_allPagesWanted || index == selected))
                page = PageFactory::create(next[index].kind, next[index].title, _stack);
            if (page)
                _stack->addWidget(page);
        }
        _tabController = selected;
        _stack->setCurrentIndex(_allPagesWanted ? selected : 0);
    }
    // A page that stays keeps the title it was made with: it follows the catalogue's.
    for (const PageDestination& d : next)
        if (QWidget* page = _pages[d.kind])
            for (DashboardPage* frame : page->findChildren<DashboardPage*>())
                frame->setTitle(d.title);
    _navigation->setDestinations(next);
    _navigation->setSelected(_tabController.value_or(0));
    Q_EMIT pagesChanged();
}

void MainView::_completePages()
{
    if (_allPagesWanted)
        return;
    _allPagesWanted = true;
    rebuildPages();
}

void MainView::_afterFirstFrame()
{
    _completePages();
    if (_runStartup)
        runStartupSequence(*this);
}

void MainView::selectPage(int index)
{
    _completePages();
    if (index < 0 || index >= _stack->count())
        return;
    _tabController = index;
    _stack->setCurrentIndex(index);
    _navigation->setSelected(index);
}

// --- layout ------------------------------------------------------------------------------

void MainView::applyLayout(ResponsiveLayout layout)
{
    if (_bodyLayout && layout == _layout)
        return;
    _layout = layout;
    const bool mobile = layout == ResponsiveLayout::mobile;
    const int margin = mobile ? 12 : layout == ResponsiveLayout::tablet ? 16 : 20;
    _outer->setContentsMargins(margin, margin, margin, margin);
    _outer->setSpacing(mobile ? 10 : 16);
    _header->setCompact(mobile);

    delete _bodyLayout;
    if (mobile) {
        _bodyLayout = new QVBoxLayout(_body);
        _bodyLayout->setSpacing(10);
    } else {
        _bodyLayout = new QHBoxLayout(_body);
        _bodyLayout->setSpacing(layout == ResponsiveLayout::tablet ? 16 : 20);
    }
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    _navigation->setLayoutClass(layout);
    _bodyLayout->addWidget(_navigation);
    _bodyLayout->addWidget(_stack, 1);
}

void MainView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The page titles are taken from the catalogue when the destinations are made; the pages
    // themselves stay and translate their own texts.
    if (event->type() == QEvent::LanguageChange && _navigation)
        rebuildPages();
}

void MainView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyLayout(Responsive::layoutForWidth(width()));
}

void MainView::paintEvent(QPaintEvent*)
{
    if (!_firstFramePainted) {
        // Queued: the frame reaches the screen first, and the sequence never starts inside a paint.
        _firstFramePainted = true;
        QMetaObject::invokeMethod(this, [this] { _afterFirstFrame(); }, Qt::QueuedConnection);
    }
    QPainter p(this);
    const AppThemeData& theme = AppTheme::current();
    p.fillRect(rect(), theme.pageBackground);
    // A faint diagonal wash of the accent colour.
    QColor wash = theme.colors.accent;
    wash.setAlphaF(theme.isDark() ? 0.10 : 0.07);
    QColor clear = wash;
    clear.setAlphaF(0);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, wash);
    g.setColorAt(0.6, clear);
    g.setColorAt(1, clear);
    p.fillRect(rect(), g);
}

// --- device panel --------------------------------------------------------------------------

QCoro::Task<void> MainView::_showDeviceConnectionPanel(std::optional<BmsScanSerial> serial)
{
    QPointer<MainView> self(this);
    if (serial)
        _linkedSerial->set(serial);
    if (_devicePanelOpen)
        co_return;
    _devicePanelOpen = true;
    PrivacyPreferences* prefs = &_preferences;
    const auto gateOpen = [prefs] { return prefs->deviceUseAllowed(); };

    try {
        bool go = true;
        if (!prefs->initialized()) {
            co_await prefs->initialize();
            go = self != nullptr;
        }
        if (go && !gateOpen())
            go = co_await showCloudConsentDialog(this, prefs);
        if (go && self && gateOpen()) {
            auto* panel = new DeviceConnectionPanel([self] { return checkPermissionsOf(self); }, _linkedSerial, _menu);
            // Built apart from the co_await: g++ 12 may destroy temporaries of its expression twice.
            auto shown = showAdaptivePanel(this, tr2("Device connection", "设备连接"),
                                           WorkspaceIcons::icon(WorkspaceGlyph::devices), panel);
            co_await std::move(shown);
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "Device panel could not be opened:" << e.what();
        if (self)
            showPrivacySettingsFailure(self);
    }
    if (!self)
        co_return;
    _devicePanelOpen = false;
    _linkedSerial->set(std::nullopt);
    Q_EMIT promptsMayResume();
}

// --- user panel ----------------------------------------------------------------------------

QCoro::Task<void> MainView::_showUserInfoPanel()
{
    QPointer<MainView> self(this);
    if (_userPanelOpen)
        co_return;
    _userPanelOpen = true;
    try {
        auto* content = new UserInfoPanel({.server = &server(),
                                           .permissions = &_permissions,
                                           .themeProvider = &AppWithProviders::of(this).read<ThemeProvider>(),
                                           .preferences = &_preferences});
        // A successful sign-in or sign-out closes the panel.
        connect(content, &UserInfoPanel::closeRequested, content, [content] {
            for (QWidget* w = content->parentWidget(); w; w = w->parentWidget())
                if (auto* frame = qobject_cast<AdaptivePanel*>(w)) {
                    frame->close();
                    return;
                }
        });
        auto shown = showAdaptivePanel(this, tr2("User Info", "用户信息"), WorkspaceIcons::icon(WorkspaceGlyph::person), content);
        co_await std::move(shown);
    } catch (const std::exception& e) {
        qWarning().noquote() << "User panel failed:" << e.what();
    }
    if (!self)
        co_return;
    _userPanelOpen = false;
    Q_EMIT promptsMayResume();
}

// --- Bluetooth permission flow ---------------------------------------------------------------

QCoro::Task<bool> MainView::_checkAndRequestPermissions()
{
    QPointer<MainView> self(this);
    auto run = _permissionGate->ensure([self] { return explanationStep(self); }, [self] { return denialStep(self); });
    const bool granted = co_await std::move(run);
    co_return granted && self;
}

QCoro::Task<bool> MainView::explainBluetooth()
{
    auto* cancel = new QPushButton(tr2("Cancel", "取消"));
    cancel->setObjectName(QStringLiteral("permissionCancel"));
    cancel->setFlat(true);
    auto* proceed = new QPushButton(tr2("Continue", "继续"));
    proceed->setObjectName(QStringLiteral("permissionContinue"));
    proceed->setDefault(true);
    auto* content = messageWithReason(
        tr2("Bluetooth permission is used to discover and connect to BMS devices and read battery status. Uploading device "
            "data to our servers is controlled by separate data collection consent; Bluetooth permission is not upload "
            "consent.",
            "蓝牙权限用于搜索、连接 BMS 设备并读取电池状态。设备数据上传至服务器由单独的数据收集同意控制；授予蓝牙权限不代表同意上传。"),
        reasonBox(WorkspaceIcons::icon(WorkspaceGlyph::bluetooth),
                  tr2("Bluetooth permissions: Required for connecting and communicating with BMS devices",
                      "蓝牙权限：用于与BMS设备建立连接并进行数据通信"),
                  nullptr));
    auto* dialog = new AppDialog({.title = tr2("Required Permissions", "必需的权限"),
                                  .icon = WorkspaceIcons::icon(WorkspaceGlyph::bluetoothSearching),
                                  .content = content,
                                  .actions = {cancel, proceed},
                                  .tone = AppFeedbackTone::info,
                                  .maxWidth = 560,
                                  .closeButton = false});
    dialog->setObjectName(QStringLiteral("bluetoothExplanationDialog"));
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(false); });
    connect(proceed, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
    const QVariant answer = co_await showAppDialog(this, dialog, false);
    co_return answer.isValid() && answer.toBool();
}

QCoro::Task<void> MainView::denyBluetooth()
{
    const QString permission = tr2("Bluetooth and Location permissions", "蓝牙和位置权限");
    auto* cancel = new QPushButton(tr2("Cancel", "取消"));
    cancel->setObjectName(QStringLiteral("permissionDeniedCancel"));
    cancel->setFlat(true);
    auto* settings = new QPushButton(WorkspaceIcons::icon(WorkspaceGlyph::settings), tr2("Open Settings", "打开设置"));
    settings->setObjectName(QStringLiteral("permissionOpenSettings"));
    settings->setDefault(true);
    auto* content = messageWithReason(
        tr2("The app cannot connect to BMS devices without these required permissions. Please enable them in Settings and "
            "try again.",
            "由于缺少必需的权限，应用无法连接到BMS设备。请在设置中开启相关权限后重试。"),
        reasonBox(WorkspaceIcons::icon(WorkspaceGlyph::settings),
                  AppLocalizations::current().permissionSettingsGuide(permission), nullptr));
    auto* dialog = new AppDialog({.title = tr2("Permission Required", "需要权限"),
                                  .icon = WorkspaceIcons::icon(WorkspaceGlyph::lock),
                                  .content = content,
                                  .actions = {cancel, settings},
                                  .tone = AppFeedbackTone::warning,
                                  .maxWidth = 560,
                                  .closeButton = false});
    dialog->setObjectName(QStringLiteral("bluetoothDeniedDialog"));
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(false); });
    connect(settings, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
    const QVariant answer = co_await showAppDialog(this, dialog, false);
    if (answer.isValid() && answer.toBool())
        _bluetooth.openAppSettings();
}
