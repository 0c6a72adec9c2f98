/*
 * Holds the selected transport, its device table and the steps that connect, switch and disconnect
 * devices. Transports publish table snapshots, which _onDeviceListChanged() stores and uses to
 * attach or detach the device model. Switches, taps and scanned connections run one at a time
 * inside a ChangeScope, while the privacy stop runs outside it and refuses new changes until it
 * ends. These operations are coroutines, so consent, the table and the selected transport can
 * change at each wait and are read again where it matters.
 */
#include "view_model/menu_view_model.h"

#include <exception>
#include <stdexcept>
#include <string>

#include <QDebug>
#include <QPointer>
#include <qcoro/qcorosignal.h>

#include "appwrite/user_permissions.h"
#include "core/exception_text.h"
#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/communication/base_communication.h"
#include "model/bms_model/communication/ble_communication.h"
#include "privacy/privacy_preferences.h"
#include "tools/bluetooth_access.h"
#include "view_model/communication_registry.h"

namespace {
// A device still connecting counts as active too, so a tap on it disconnects it and a tap on
// another device takes it down first.
bool isActiveState(CommunicationState state)
{
    return state == CommunicationState::connected || state == CommunicationState::connecting;
}
} // namespace

// The frame around one connection change: the change's owner is claimed and the model
// reads as changing until the scope ends, however it ends.
class MenuViewModel::ChangeScope {
public:
    ChangeScope(MenuViewModel& model, const std::optional<QString>& packSessionId) : _model(model)
    {
        // Flag and claim are both set before the notification, so listeners never see one without
        // the other.
        _model._changing = true;
        _model._packConnectionOwner.claim(packSessionId);
        _model._notify();
    }
    ~ChangeScope()
    {
        // Runs when the coroutine's frame ends, so an early return or an exception also clears the
        // flag.
        _model._changing = false;
        _model._notify();
    }
    // A copy would clear the flag when it died, while the change was still running.
    ChangeScope(const ChangeScope&) = delete;
    ChangeScope& operator=(const ChangeScope&) = delete;

private:
    MenuViewModel& _model;
};

MenuViewModel& MenuViewModel::instance()
{
    static auto* model = new MenuViewModel({.bmsModel = &BmsModel::instance(),
                                            .registry = &CommunicationRegistry::instance(),
                                            .preferences = &PrivacyPreferences::instance(),
                                            .permissions = &UserPermissions::instance(),
                                            .bluetooth = &BluetoothAccess::instance()});
    return *model;
}

namespace {
template<typename T>
T& requiredDependency(T* dependency, const char* name)
{
    // The members are references, so a null dependency is refused here, with its name in the
    // message.
    if (!dependency)
        throw std::invalid_argument(std::string("the device list model needs its ") + name);
    return *dependency;
}
} // namespace

MenuViewModel::MenuViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      _bmsModel(requiredDependency(dependencies.bmsModel, "device model")),
      _registry(requiredDependency(dependencies.registry, "transport registry")),
      _preferences(requiredDependency(dependencies.preferences, "privacy preferences")),
      _permissions(requiredDependency(dependencies.permissions, "user permissions")),
      _bluetooth(requiredDependency(dependencies.bluetooth, "Bluetooth access")),
      _scanned(*this, _preferences, _permissions, _bluetooth)
{
    // The handler captures this model, which is why the destructor replaces it with an empty one.
    _preferences.setWithdrawalHandler([this] { return stopForPrivacyWithdrawal(); });
}

MenuViewModel::~MenuViewModel()
{
    _cancelSubscription();
    _preferences.setWithdrawalHandler({});
}

// Asked anew at each use and not cached, because consent can be withdrawn while an operation
// waits.
bool MenuViewModel::_consentGate() const { return _preferences.deviceUseAllowed(); }

BaseCommunication* MenuViewModel::_getCommInstance(const std::optional<QString>& key) const
{
    return _registry.find(key);
}

// Null when no transport is registered under the key or when it is of another type.
BleCommunication* MenuViewModel::bleTransport() const { return qobject_cast<BleCommunication*>(_getCommInstance(kBle)); }

QMetaObject::Connection MenuViewModel::onChanged(const QObject* receiver, std::function<void()> slot)
{
    return connect(this, &MenuViewModel::changed, receiver, std::move(slot));
}

void MenuViewModel::setCommSpeed(std::optional<QString> speed)
{
    if (_commSpeed == speed)
        return;
    _commSpeed = std::move(speed);
    _notify();
}

void MenuViewModel::setDiscovering(bool discovering)
{
    if (_discovering == discovering)
        return;
    _discovering = discovering;
    _notify();
}

std::optional<DeviceInfo> MenuViewModel::activeDevice() const
{
    // If several entries are active, the first in table order is returned.
    for (const auto& [key, device] : _devices)
        if (isActiveState(device.state))
            return device;
    return std::nullopt;
}

bool MenuViewModel::hasConnectedDevice() const
{
    const auto device = activeDevice();
    return device && device->state == CommunicationState::connected;
}

void MenuViewModel::init()
{
    // A call refused for lack of consent leaves the flag unset, so init() can be called again once
    // consent is given.
    if (!_consentGate() || _initialized)
        return;
    _communicationTypes = transportKeys();
    // A selection made earlier is dropped if the registry does not offer that transport.
    if (_communicationType && !_communicationTypes.contains(*_communicationType))
        _communicationType.reset();
    _initialized = true;
    _notify();
}

// --- subscription and table watch ---------------------------------------------------------

void MenuViewModel::_subscribe(BaseCommunication* transport)
{
    _cancelSubscription();
    // The handler carries the transport it was made for, so a snapshot can be told from those of
    // the one selected now.
    _tableSubscription = QObject::connect(transport, &BaseCommunication::deviceTablePublished, this,
                                          [this, transport](const DeviceTableSnapshot& table) {
                                              _onDeviceListChanged(transport, table);
                                          });
}

void MenuViewModel::_cancelSubscription()
{
    if (_tableSubscription)
        QObject::disconnect(_tableSubscription);
    _tableSubscription = {};
}

void MenuViewModel::_onDeviceListChanged(BaseCommunication* transport, const DeviceTableSnapshot& table)
{
    // A snapshot from a transport that is no longer selected must not replace the current list or
    // detach the device model.
    if (transport != _getCommInstance(_communicationType))
        return;

    bool anyConnected = false;
    bool anyConnecting = false;
    for (const auto& [key, device] : table) {
        anyConnected = anyConnected || device.state == CommunicationState::connected;
        anyConnecting = anyConnecting || device.state == CommunicationState::connecting;
    }

    // A connected entry attaches the device model, and a table with neither state detaches it. One
    // that is only connecting does neither, so a link being set up is left alone.
    if (anyConnected) {
        if (!_consentGate()) {
            // A link without consent: nothing may use it.
            _devices = table;
            // The table is stored before this call because the stop looks in it for the device to
            // disconnect.
            fireAndForget(stopForPrivacyWithdrawal(), "privacy stop for a link without consent");
            return;
        }
        // Reached for every snapshot with a connected device, so the device model is given the
        // same transport repeatedly.
        _bmsModel.init(transport);
    } else if (!anyConnecting) {
        // While an operation that restarts the link runs, the device model stays attached.
        if (_bmsModel.isRunning() && transport->expectedReconnects() < 1)
            _bmsModel.deinit();
    }

    // Stored only now, so the device model is attached or detached above while the previous table
    // is still in place.
    _devices = table;
    // An empty Bluetooth table means the scan is still running.
    if (!table.empty() || _communicationType != kBle)
        _discovering = false;
    _notify();
}

// Marks the entry in this model's own table before the transport reports anything. The next
// snapshot replaces the mark.
void MenuViewModel::_showDisconnecting(const std::optional<DeviceInfo>& device)
{
    if (!device)
        return;
    std::vector<DeviceTableSnapshot::Entry> entries = _devices.entries();
    for (auto& [key, entry] : entries) {
        // The id decides when the device has one; the name is compared only without it.
        const bool same = device->id ? entry.id == device->id : entry.name == device->name;
        if (!same)
            continue;
        // Already marked, so listeners are not told a second time.
        if (entry.state == CommunicationState::disconnecting)
            return;
        entry.state = CommunicationState::disconnecting;
        // The entries are moved away here, so the loop must not go on; the return below ends it.
        _devices = DeviceTableSnapshot(std::move(entries));
        _notify();
        return;
    }
}

// --- transport switch and discovery --------------------------------------------------------

void MenuViewModel::_selectTransport(const QString& key)
{
    // Everything that belonged to the former transport is dropped along with the key, so no old
    // failure text or speed shows under the new one.
    _devices = DeviceTableSnapshot();
    _discoveryFailure.reset();
    _unansweredConnect.reset();
    _communicationType = key;
    _commSpeeds = getCommSpeed(key);
    _commSpeed = defaultCommSpeed(key);
}

QCoro::Task<void> MenuViewModel::selectCommunicationType(QString key, std::optional<QString> packSessionId)
{
    // Choosing the selected transport again does nothing, and neither does a choice made during
    // another change or a privacy stop.
    if (!_consentGate() || _communicationType == key || _changing || _privacyStopRunning)
        co_return;

    const ChangeScope change(*this, packSessionId);
    std::exception_ptr failure;
    try {
        // Must come before the new key is set, because leaving looks up the old transport by the
        // current key.
        co_await _leaveTransport();
        _selectTransport(key);
        _notify();
        co_await getDevicesListStart();
    } catch (...) {
        // C++ allows no co_await inside a catch block, so the exception is kept and the recovery
        // runs after it.
        failure = std::current_exception();
    }

    if (failure) {
        qWarning().noquote() << "Communication type switch failed: " + exceptionText(failure);
        // The old key is still selected if leaving failed, and its subscription and search are
        // then started again. If the failure came after the switch, the new transport stays
        // selected.
        if (_communicationType != key) {
            try {
                co_await getDevicesListStart();
            } catch (...) {
                qWarning().noquote() << "Communication type switch failed: " + exceptionText(std::current_exception());
            }
        }
    }
}

QCoro::Task<void> MenuViewModel::getDevicesListStart()
{
    BaseCommunication* transport = _getCommInstance(_communicationType);
    if (!_consentGate() || !transport)
        co_return;
    // Subscribed before the search starts, so that its first snapshot is not missed.
    _subscribe(transport);
    _search(transport, "device list refresh");
}

QCoro::Task<void> MenuViewModel::refreshDevices()
{
    BaseCommunication* transport = _getCommInstance(_communicationType);
    if (!_consentGate() || !transport)
        co_return;
    // Relies on the subscription made by getDevicesListStart() and does not renew it.
    _search(transport, "device list refresh");
}

void MenuViewModel::_search(BaseCommunication* transport, const char* what)
{
    // Set before the search starts, because a published table or a failure clears it again.
    _discovering = true;
    _discoveryFailure.reset();
    _unansweredConnect.reset();
    _notify();
    // Bluetooth fills its table while it scans; the others publish once.
    fireAndForget(_awaitSearch(transport, what), what);
}

QCoro::Task<void> MenuViewModel::_awaitSearch(BaseCommunication* transport, const char* what)
{
    // The model may be gone when the search ends. The text in what is held as a bare pointer
    // across the wait, so callers pass string literals.
    QPointer<MenuViewModel> self(this);
    std::optional<DiscoveryFailure> failure;
    try {
        co_await transport->refreshDeviceList();
        // Success leaves the state alone: the published table has its own path, which also ends
        // the discovering state.
        co_return;
    } catch (const DiscoveryError& e) {
        qWarning().noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
        // The kind of failure is kept, not its text, so the message can be made in the language in
        // use when it is shown.
        failure = e.failure();
    } catch (...) {
        qWarning().noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") +
                exceptionText(std::current_exception());
        failure = DiscoveryFailure::searchFailed;
    }
    // A search of a transport left meanwhile says nothing about the one selected now.
    if (!self || transport != _getCommInstance(_communicationType))
        co_return;
    _discoveryFailure = failure;
    // A failed search may publish nothing, so the table is fetched from the transport directly.
    _devices = transport->deviceTableSnapshot();
    _discovering = false;
    _notify();
}

QString MenuViewModel::connectFailureText(const QString& key) const
{
    // The failure belongs to one entry; for other keys the text is empty.
    if (!_unansweredConnect || _unansweredConnect->key != key)
        return {};
    // Both values go into one arg call, so a percent sign and digit in the channel name are not
    // taken for the place of the speed.
    return tr2("The BMS did not answer on %1 at %2", "BMS 在 %1（%2）上没有应答")
        .arg(_unansweredConnect->channel, _unansweredConnect->speed);
}

QString MenuViewModel::discoveryFailureText() const
{
    if (!_discoveryFailure)
        return {};
    // Without a default case a compiler can warn of a new value that has no text; the empty return
    // below covers a value outside the list.
    switch (*_discoveryFailure) {
    case DiscoveryFailure::vendorLibraryMissing:
        return tr2("The GC CAN driver library was not found. Set its path in the deployment settings.",
                   "未找到 GC CAN 驱动库，请在部署设置中指定其路径。");
    case DiscoveryFailure::vendorLibraryPathNotAbsolute:
        return tr2("The GC CAN driver library path in the deployment settings must be absolute.",
                   "部署设置中的 GC CAN 驱动库路径必须是绝对路径。");
    case DiscoveryFailure::vendorLibraryNotUsable:
        return tr2("The GC CAN driver library could not be loaded.", "无法加载 GC CAN 驱动库。");
    case DiscoveryFailure::bluetoothAdapterMissing:
        return tr2("No Bluetooth adapter was found on this computer.", "此电脑上未找到蓝牙适配器。");
    case DiscoveryFailure::bluetoothOff:
        return tr2("Bluetooth is off. Turn it on and search again.", "蓝牙已关闭，请开启后重新搜索。");
    case DiscoveryFailure::searchFailed:
        return tr2("The device search failed. Please search again.", "设备搜索失败，请重新搜索。");
    }
    return {};
}

QCoro::Task<void> MenuViewModel::stopDevicesStop()
{
    if (_communicationType != kBle)
        co_return;
    if (BleCommunication* ble = bleTransport())
        co_await ble->stopDiscovery();
}

QCoro::Task<void> MenuViewModel::_leaveTransport()
{
    BaseCommunication* transport = _getCommInstance(_communicationType);
    // Noted before the first wait, since snapshots arriving later can change the table.
    const std::optional<DeviceInfo> active = activeDevice();
    if (_communicationType == kBle)
        if (BleCommunication* ble = qobject_cast<BleCommunication*>(transport))
            co_await ble->stopDiscovery();
    _showDisconnecting(active);
    // The device model has finished with the link before the link is taken down.
    co_await _bmsModel.deinitAndWait();
    if (transport && active) {
        auto disconnecting = transport->disconnect(*active);
        co_await std::move(disconnecting);
    }
    // Ended last, so snapshots published during the disconnect still arrive. If a step above
    // throws, the subscription stays.
    _cancelSubscription();
}

// --- taps ------------------------------------------------------------------------------

QCoro::Task<void> MenuViewModel::_disconnectStopped(BaseCommunication* transport, DeviceInfo device)
{
    _showDisconnecting(device);
    co_await _bmsModel.deinitAndWait();
    auto disconnecting = transport->disconnect(device);
    co_await std::move(disconnecting);
}

// Brings the list back in line with the transport, for example when an entry was marked as
// disconnecting and the disconnect then failed. It does not set the discovering state.
void MenuViewModel::_refreshAfterFailure(BaseCommunication* transport)
{
    // Through the consent gate like every refresh: a withdrawal may have come meanwhile.
    if (transport && _consentGate())
        fireAndForget(_awaitSearch(transport, "device list refresh after a failed change"), "device list refresh");
}

// An empty key disconnects the active device, and a tap on an active device disconnects that one.
// A tap on an idle device first disconnects the active one and then connects. A key missing from
// the table changes nothing.
QCoro::Task<void> MenuViewModel::connectDeviceClicked(QString key, std::optional<QString> packSessionId)
{
    // A disconnect by the empty key needs no consent.
    if (!key.isEmpty() && !_consentGate())
        co_return;
    BaseCommunication* transport = _getCommInstance(_communicationType);
    if (_changing || _privacyStopRunning || !transport)
        co_return;

    const ChangeScope change(*this, packSessionId);
    std::exception_ptr failure;
    try {
        const std::optional<DeviceInfo> active = activeDevice();
        if (key.isEmpty()) {
            if (active) {
                auto stoppingActive = _disconnectStopped(transport, *active);
                co_await std::move(stoppingActive);
            }
        } else if (const DeviceInfo* found = _devices.find(key)) {
            // Copied, because the pointer leads into a table that is replaced during the waits
            // below.
            const DeviceInfo tapped = *found;
            if (isActiveState(tapped.state)) {
                auto stoppingTapped = _disconnectStopped(transport, tapped);
                co_await std::move(stoppingTapped);
            } else {
                // One BMS at a time.
                if (active) {
                    auto stoppingActive = _disconnectStopped(transport, *active);
                    co_await std::move(stoppingActive);
                }
                // Asked again, since consent may have been withdrawn while the other device was
                // disconnecting.
                if (_consentGate()) {
                    DeviceInfo target = tapped.copy();
                    target.speed = _commSpeed;
                    _unansweredConnect.reset();
                    // A CAN adapter that opened goes through connecting to its handshake; one
                    // that ends in an error from there was not answered by its BMS.
                    auto handshake = std::make_shared<bool>(false);
                    QObject handshakeWatch; // ends the subscription with this frame
                    // Connected before the attempt starts so that a brief connecting state is not
                    // missed. Once set, the mark stays set when later snapshots show another
                    // state.
                    QObject::connect(transport, &BaseCommunication::deviceTablePublished, &handshakeWatch,
                                     [handshake, key](const DeviceTableSnapshot& table) {
                                         if (const DeviceInfo* entry = table.find(key);
                                             entry && entry->state == CommunicationState::connecting)
                                             *handshake = true;
                                     });
                    auto connecting = transport->connect(target);
                    const bool connected = co_await std::move(connecting);
                    // Looked up anew, as the table has changed during the attempt. An adapter that
                    // went from connecting to connectErr is recorded as unanswered; one that
                    // failed without ever connecting is not.
                    const DeviceInfo* after = _devices.find(key);
                    if (!connected && *handshake && target.speed && after && after->state == CommunicationState::connectErr
                        && (_communicationType == kGcCan || _communicationType == kZwCan)) {
                        _unansweredConnect = UnansweredConnect{key, target.name.value_or(key), *target.speed};
                        _notify();
                    }
                    // Consent withdrawn while connecting: take the link down again.
                    if (!_consentGate()) {
                        auto disconnecting = transport->disconnect(tapped);
                        co_await std::move(disconnecting);
                    }
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        qWarning().noquote() << "Device connection operation failed: " + exceptionText(failure);
        _refreshAfterFailure(transport);
    }
}

// --- privacy stop -------------------------------------------------------------------------

QCoro::Task<void> MenuViewModel::stopForPrivacyWithdrawal()
{
    _automaticTesting = false;
    // Stops the device model before the first wait, and also when another stop is already running.
    _bmsModel.deinit();
    if (_privacyStopRunning) {
        // A second caller waits for the running stop instead of starting its own. It learns that
        // the stop ended, not whether it failed.
        co_await qCoro(this, &MenuViewModel::privacyStopFinished);
        co_return;
    }
    _privacyStopRunning = true;
    std::exception_ptr failure;
    try {
        co_await _runPrivacyStop();
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the signal, so a waiter that resumes finds the stop over. The exception is
    // rethrown only afterwards, so a failure still releases the waiters.
    _privacyStopRunning = false;
    Q_EMIT privacyStopFinished();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> MenuViewModel::_runPrivacyStop()
{
    BaseCommunication* transport = _getCommInstance(_communicationType);
    // The table may show no active device although the transport holds one, so the transport is
    // asked next.
    std::optional<DeviceInfo> device = activeDevice();
    if (!device && transport)
        if (const auto current = transport->currentDevice())
            device = current->copy();
    if (_communicationType == kBle)
        if (BleCommunication* ble = qobject_cast<BleCommunication*>(transport))
            co_await ble->stopDiscovery();
    _discovering = false;
    if (transport && device) {
        // A failed disconnect is only logged, so the device model is still waited for and
        // listeners are still told.
        try {
            auto disconnecting = transport->disconnect(*device);
            co_await std::move(disconnecting);
        } catch (...) {
            qWarning().noquote() << "Privacy disconnect failed: " + exceptionText(std::current_exception());
        }
    }
    co_await _bmsModel.deinitAndWait();
    _notify();
}

// --- connection by scanned serial -----------------------------------------------------------

QCoro::Task<ScannedConnectionResult> MenuViewModel::connectScannedSerial(BmsScanSerial serial,
                                                                          std::function<bool()> stillWanted)
{
    if (!_consentGate())
        co_return ScannedConnectionResult::permissionDenied;
    const auto active = activeDevice();
    // A device that is still connecting refuses the scan; one that is already connected does not.
    if (_changing || (active && active->state == CommunicationState::connecting) || _privacyStopRunning)
        co_return ScannedConnectionResult::failed;

    // Claimed without a pack session, since no pack script asked for this connection.
    const ChangeScope change(*this, std::nullopt);
    ScannedConnectionResult result = ScannedConnectionResult::failed;
    try {
        auto connecting = _scanned.connect(std::move(serial), std::move(stillWanted));
        result = co_await std::move(connecting);
    } catch (...) {
        qWarning().noquote() << "Scanned BMS connection failed: " + exceptionText(std::current_exception());
        // An exception becomes an ordinary failed result, so the caller has one kind of answer to
        // handle.
        result = ScannedConnectionResult::failed;
    }
    // Cleared whatever the result; the end of the change scope then notifies listeners.
    _discovering = false;
    co_return result;
}

QCoro::Task<void> MenuViewModel::_takeOverBluetooth(DeviceInfo found)
{
    // Leave the current transport as a switch does.
    co_await _leaveTransport();

    // Bluetooth without discovery, with the one found entry.
    if (!_communicationTypes.contains(kBle))
        _communicationTypes.append(kBle);
    _communicationType = kBle;
    // The speed choice of the transport just left does not carry over to Bluetooth.
    _commSpeed.reset();
    _commSpeeds.clear();
    const QString foundKey = found.id.value_or(QString());
    // Seeds the list with the found device, so it is visible before the transport publishes a
    // table.
    _devices = DeviceTableSnapshot({{foundKey, found}});
    _notify();
    // Comes after the key is set to Bluetooth, because snapshots of a transport that is not
    // selected are dropped.
    _subscribe(bleTransport());
}
