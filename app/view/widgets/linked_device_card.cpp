/*
 * Runs one linked connection at a time and keeps its outcome for the card. A serial from the link
 * holder becomes the pending one; takeUpPending hands it to linkedConnection once nothing runs and
 * the panel is in front. That coroutine calls takeUpPending again at its end, so a serial that
 * came in meanwhile follows. stillWanted, passed to the model, tells it when a newer serial or a
 * covered panel has made the search pointless. linkStatusText words the outcome and refresh shows
 * it; the class never calls refresh itself, so its owner must.
 */
#include "view/widgets/linked_device_card.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/exception_text.h"
#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "view/linked_serial.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_inline_progress.h"
#include "view/widgets/app_modal_layer.h"
#include "view/widgets/app_section_header.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/workspace_icons.h"
#include "view_model/menu_view_model.h"

LinkedDeviceCard::LinkedDeviceCard(PermissionCheck permissionCheck, MenuViewModel& menu, QWidget* route, QWidget* parent)
    : QWidget(parent), _permissionCheck(std::move(permissionCheck)), _menu(menu), _route(route)
{
    auto* linkBody = new QWidget;
    auto* linkColumn = new QVBoxLayout(linkBody);
    linkColumn->setContentsMargins(0, 0, 0, 0);
    linkColumn->setSpacing(10);
    linkColumn->addWidget(new AppSectionHeader(
        {.title = tr2("Device from link", "链接指定设备"), .icon = WorkspaceIcons::icon(WorkspaceGlyph::link)}));
    _linkSerialLine = new QLabel(linkBody);
    _linkSerialLine->setObjectName(QStringLiteral("linkedSerialLine"));
    _linkSerialLine->setTextFormat(Qt::PlainText);
    _linkSerialLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    linkColumn->addWidget(_linkSerialLine);
    _linkProgressHolder = new QWidget(linkBody);
    auto* progressLayout = new QVBoxLayout(_linkProgressHolder);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    linkColumn->addWidget(_linkProgressHolder);
    _linkStatus = new AppElidedLabel(QString(), linkBody);
    _linkStatus->setObjectName(QStringLiteral("linkedStatus"));
    _linkStatus->setMaxLines(3);
    linkColumn->addWidget(_linkStatus);
    _retry = new QPushButton(WorkspaceIcons::icon(WorkspaceGlyph::refresh), tr2("Retry connection", "重试连接"), linkBody);
    _retry->setObjectName(QStringLiteral("linkedRetryButton"));
    connect(_retry, &QPushButton::clicked, this, [this] {
        // Runs the card's last serial again, but not beside a running connection: both would write
        // the same members.
        if (_cardSerial && !_linking)
            fireAndForget(linkedConnection(*_cardSerial), "linked connection retry");
    });
    linkColumn->addWidget(_retry, 0, Qt::AlignLeft);
    auto* surface = new AppSurface(linkBody, this);
    surface->setObjectName(QStringLiteral("linkedDeviceCard"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(surface);
    hide();
}

LinkedDeviceCard::~LinkedDeviceCard()
{
    // QPointers to the card still hold while this body runs, so the flag makes routeIsCurrent, and
    // with it stillWanted, answer false from here on.
    _closed = true;
    QObject::disconnect(_linkListener);
}

void LinkedDeviceCard::setLinkedSerial(LinkedSerial* linkedSerial)
{
    if (_linkedSerial == linkedSerial)
        return;
    // The old holder must go silent first, or its changes would still be taken as requests.
    QObject::disconnect(_linkListener);
    _linkedSerial = linkedSerial;
    if (!linkedSerial)
        return;
    _linkListener = connect(linkedSerial, &LinkedSerial::changed, this, &LinkedDeviceCard::onLinkedSerialChanged);
    // The serial it already holds counts as a request.
    onLinkedSerialChanged();
}

QString LinkedDeviceCard::linkStatusText() const
{
    if (!_linkResult || !_cardSerial)
        return {};
    switch (*_linkResult) {
    case ScannedConnectionResult::connected: {
        // A past success is checked against the model's present state: it must still use kBle and
        // have a connected device whose name contains the serial. After a disconnection, or a
        // switch to another device, the same result reads as not connected.
        const auto active = _menu.activeDevice();
        const bool linked = _menu.communicationType() == MenuViewModel::kBle && active &&
                            active->state == CommunicationState::connected && active->name &&
                            active->name->contains(_cardSerial->value());
        return linked ? tr2("Connected", "已连接") : tr2("Not connected", "未连接");
    }
    case ScannedConnectionResult::notFound:
        return tr2("No matching BMS found within 10 seconds. Check that the device is awake and nearby.",
                   "10 秒内未找到匹配的 BMS，请确认设备已唤醒且在附近。");
    case ScannedConnectionResult::bluetoothUnavailable:
        return tr2("Bluetooth is unavailable. Enable Bluetooth and try again.", "蓝牙不可用，请开启蓝牙后重试。");
    case ScannedConnectionResult::permissionDenied:
        return tr2("The app cannot connect to BMS devices without these required permissions. Please enable them in "
                   "Settings and try again.",
                   "由于缺少必需的权限，应用无法连接到BMS设备。请在设置中开启相关权限后重试。");
    case ScannedConnectionResult::failed:
        return tr2("Could not connect to the BMS. Check the device and permissions, then retry.",
                   "BMS 连接失败，请检查设备及权限后重试。");
    }
    return {};
}

void LinkedDeviceCard::refresh()
{
    setVisible(_cardSerial.has_value());
    if (!_cardSerial)
        return;
    _linkSerialLine->setText(tr2("Serial", "串号") + QStringLiteral(": ") + _cardSerial->value());
    auto* progressLayout = _linkProgressHolder->layout();
    // The row is made anew with the current caption, so the old one goes first; otherwise each
    // refresh would add another.
    while (QLayoutItem* item = progressLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto active = _menu.activeDevice();
    const bool connecting = active && active->state == CommunicationState::connecting;
    if (_linking) {
        auto* progress = new AppInlineProgress(connecting ? tr2("Connecting", "连接中")
                                                          : tr2("Searching for devices…", "正在搜索设备…"),
                                               _linkProgressHolder);
        progress->setObjectName(QStringLiteral("linkedProgress"));
        progressLayout->addWidget(progress);
    }
    _linkProgressHolder->setVisible(_linking);
    const QString status = _linking ? QString() : linkStatusText();
    _linkStatus->setText(status);
    _linkStatus->setVisible(!status.isEmpty());
    // Compared as text, so both strings must stay the same as in linkStatusText, or the retry
    // button would show beside a working connection.
    const bool readsConnected = status == tr2("Connected", "已连接");
    _retry->setVisible(!_linking && !readsConnected);
    // While the model is changing or connecting by other means, the button stays in view but
    // greyed out.
    _retry->setEnabled(!_menu.changing() && !connecting);
}

void LinkedDeviceCard::onLinkedSerialChanged()
{
    if (!_linkedSerial || !_linkedSerial->value())
        return;
    const BmsScanSerial serial = *_linkedSerial->value();
    // The same serial again while its connection runs is no new request.
    if (_linking && _linkingSerial == serial)
        return;
    // The latest serial wins: if A and then B arrive before the timer fires, only B is taken up.
    _pendingSerial = serial;
    if (!_pendingScheduled) {
        _pendingScheduled = true;
        // Waits until the current event is done; the flag keeps a burst of changes down to one
        // timer.
        QTimer::singleShot(0, this, [this] {
            _pendingScheduled = false;
            takeUpPending();
        });
    }
}

bool LinkedDeviceCard::routeIsCurrent() const
{
    if (_closed || !_route || !_route->isVisible())
        return false;
    // No dialog stacked above the layer that holds the panel.
    QWidget* window = _route->window();
    const QObjectList& siblings = window->children();
    // Qt keeps child widgets in stacking order, the topmost last. With the children page, layer
    // holding the panel, open dialog layer, own is 1 and the dialog at 2 blocks the request. If no
    // layer holds the panel, own stays -1 and every layer is looked at. Layers that are hidden or
    // stay on top do not count.
    qsizetype own = -1;
    for (qsizetype i = 0; i < siblings.size(); ++i) {
        auto* layer = qobject_cast<AppModalLayer*>(siblings.at(i));
        if (layer && layer->isAncestorOf(_route))
            own = i;
    }
    for (qsizetype i = own + 1; i < siblings.size(); ++i) {
        auto* layer = qobject_cast<AppModalLayer*>(siblings.at(i));
        if (layer && layer->isVisible() && !layer->stayOnTop())
            return false;
    }
    return true;
}

void LinkedDeviceCard::takeUpPending()
{
    // A request that cannot start yet stays pending, so a later call can still take it up.
    if (!_pendingSerial || _linking || !routeIsCurrent())
        return;
    const BmsScanSerial serial = *_pendingSerial;
    // Cleared before the start; left set, the call at the end of linkedConnection would run the
    // same serial again and again.
    _pendingSerial.reset();
    fireAndForget(linkedConnection(serial), "linked connection");
}

bool LinkedDeviceCard::stillWanted(const BmsScanSerial& serial) const
{
    // A pending request for the same serial does not cancel the running one; only a different
    // serial does.
    return routeIsCurrent() && !(_pendingSerial && _pendingSerial->value() != serial.value());
}

QCoro::Task<void> LinkedDeviceCard::linkedConnection(BmsScanSerial serial)
{
    // The card may be deleted during a co_await, so after one its members are reached only through
    // self. The model is held by its own pointer for the same reason, and the serial is a copy
    // because the coroutine outlives its caller's variable.
    QPointer<LinkedDeviceCard> self(this);
    MenuViewModel* menu = &_menu;
    // QCoro starts a task at once, so this state is set before the caller goes on, and a second
    // takeUpPending already sees _linking. The old result is dropped so that it cannot show for
    // the new serial.
    _cardSerial = serial;
    _linkResult.reset();
    _linking = true;
    _linkingSerial = serial;
    Q_EMIT linkingChanged();

    const auto wanted = [self, serial] { return self && self->stillWanted(serial); };
    std::optional<ScannedConnectionResult> result;
    try {
        // Stays false when no check was given, so a card without one reports the permissions as
        // denied.
        bool allowed = false;
        if (_permissionCheck)
            allowed = co_await _permissionCheck();
        if (!allowed) {
            result = ScannedConnectionResult::permissionDenied;
        } else if (wanted()) {
            menu->init();
            auto connecting = menu->connectScannedSerial(serial, wanted);
            const ScannedConnectionResult outcome = co_await std::move(connecting);
            // An outcome that came too late is dropped: it would describe a serial nobody waits
            // for.
            if (wanted())
                result = outcome;
        }
    } catch (...) {
        qWarning().noquote() << "App link BMS connection failed: " + exceptionText(std::current_exception());
        if (wanted())
            result = ScannedConnectionResult::failed;
    }
    if (!self)
        co_return;
    // Without a result the value stays empty from the reset at the start, and the card shows no
    // status line.
    if (result)
        _linkResult = result;
    // Must be cleared before takeUpPending, which returns at once while a connection runs. The
    // signal goes out in between, so listeners hear of this end before the next start.
    _linking = false;
    _linkingSerial.reset();
    Q_EMIT linkingChanged();
    takeUpPending();
}
