/*
 * Runs Bluetooth LE links on Qt's signal-based classes and offers the operations as coroutines. An
 * operation that needs an answer makes a one-shot, connects the signals that resolve or fail it,
 * makes the stack call and awaits the one-shot under a time limit. A scan fills _seen, connect
 * looks there for the device and puts a Link in _links, and discoverServices fills that link's
 * services, which subscribe and write search. The order is therefore connect, discoverServices,
 * then subscribe or write; out of order, the later calls throw BleError.
 */
#include "qt_ble_central.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>
#include <QLoggingCategory>
#include <QLowEnergyCharacteristic>
#include <QLowEnergyController>
#include <QLowEnergyDescriptor>
#include <QLowEnergyService>

#include "core/async_one_shot.h"

Q_LOGGING_CATEGORY(lcQtBle, "quorvane.ble.qt")

namespace {
// Discovery, descriptor and characteristic operations that hear nothing back fail after this.
constexpr Millis kOperationTimeout{30000};
// How long a disconnect waits for the stack to report the link down.
constexpr Millis kDisconnectWait{5000};

// Signal handlers cannot throw into a waiting coroutine, so they hand the error to its one-shot as
// an exception pointer.
std::exception_ptr bleError(const QString& text) { return std::make_exception_ptr(BleError(text.toStdString())); }
} // namespace

// State of one device's connection. It is shared so that an operation suspended on it keeps it
// alive after dropLink has taken it out of _links.
struct QtBleCentral::Link {
    // A child of the central; dropLink disposes of it, not the Link's own destruction.
    QLowEnergyController* controller = nullptr;
    // Set by the connected signal and cleared on link loss; upLink refuses operations while it is
    // false.
    bool up = false;
    std::vector<QLowEnergyService*> services;
    // Lets disconnect end a connect that is still waiting.
    std::shared_ptr<AsyncOneShot<>> pendingConnect;
};

QtBleCentral::QtBleCentral(QObject* parent) : BleCentral(parent) {}

QBluetoothDeviceDiscoveryAgent& QtBleCentral::agent()
{
    // The signals are connected only when the agent is made, so repeated scans do not report a
    // device several times over.
    if (_agent)
        return *_agent;
    _agent = new QBluetoothDeviceDiscoveryAgent(this);
    _agent->setLowEnergyDiscoveryTimeout(0); // scan until stopped
    QObject::connect(_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &QtBleCentral::onDeviceSeen);
    // Updates of a known device go the same way as first sightings, so a changed signal strength
    // gives a new scanResult.
    QObject::connect(_agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                     [this](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields) { onDeviceSeen(info); });
    QObject::connect(_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
                     [this](QBluetoothDeviceDiscoveryAgent::Error) {
                         qCWarning(lcQtBle).noquote() << "Bluetooth scan error:" << _agent->errorString();
                     });
    return *_agent;
}

QtBleCentral::~QtBleCentral()
{
    // The handlers use this central and its maps, so they are cut off before those are torn down.
    for (auto& [id, link] : _links)
        if (link->controller)
            QObject::disconnect(link->controller, nullptr, this, nullptr);
}

QString QtBleCentral::deviceIdOf(const QBluetoothDeviceInfo& info)
{
    // Platforms that hide addresses (macOS, iOS) identify devices by a UUID instead.
    if (info.address().isNull())
        return info.deviceUuid().toString(QUuid::WithoutBraces);
    // This text is the key of _seen and _links, and connect can turn it back into an address for a
    // device that no scan has seen.
    return info.address().toString();
}

void QtBleCentral::onDeviceSeen(const QBluetoothDeviceInfo& info)
{
    // A flag test, so devices that do both classic and low energy pass and classic-only ones are
    // dropped.
    if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration))
        return;
    const QString name = info.name();
    // With an empty prefix list nothing is wanted. Case counts: the prefix "AB" takes "AB-12" but
    // not "ab-12".
    bool wanted = false;
    for (const QString& prefix : _prefixes)
        wanted = wanted || name.startsWith(prefix, Qt::CaseSensitive);
    if (!wanted)
        return;
    const QString id = deviceIdOf(info);
    // Each sighting replaces the last, and stopping the scan leaves the entries, so connect can
    // still use them afterwards.
    _seen[id] = info;
    BleAdvertisement advertisement;
    advertisement.deviceId = id;
    if (!name.isEmpty())
        advertisement.name = name;
    advertisement.rssi = info.rssi();
    Q_EMIT scanResult(advertisement);
}

std::optional<DiscoveryFailure> QtBleCentral::adapterProblem() const { return systemAdapterProblem(); }

// Static, so the exported adapter check can ask without making a central.
std::optional<DiscoveryFailure> QtBleCentral::systemAdapterProblem()
{
    const QBluetoothLocalDevice adapter;
    // Validity is tested first, so a missing adapter is reported as missing and not by whatever
    // mode an invalid object returns.
    if (!adapter.isValid())
        return DiscoveryFailure::bluetoothAdapterMissing;
    if (adapter.hostMode() == QBluetoothLocalDevice::HostPoweredOff)
        return DiscoveryFailure::bluetoothOff;
    return std::nullopt;
}

QCoro::Task<void> QtBleCentral::startScan(QStringList namePrefixes)
{
    // Set before the scan starts, because onDeviceSeen filters by it from the first result on.
    _prefixes = std::move(namePrefixes);
    QBluetoothDeviceDiscoveryAgent& scan = agent();
    scan.start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    // start() returns nothing, so a failure known at once is read from error() and thrown; later
    // ones reach only the log through the agent's error handler.
    if (scan.error() != QBluetoothDeviceDiscoveryAgent::NoError)
        throw BleError(scan.errorString().toStdString());
    co_return;
}

QCoro::Task<void> QtBleCentral::stopScan()
{
    if (_agent && _agent->isActive())
        _agent->stop();
    co_return;
}

void QtBleCentral::dropLink(const QString& deviceId)
{
    auto it = _links.find(deviceId);
    if (it == _links.end())
        return;
    // This copy keeps the Link alive once the map entry is erased.
    auto link = it->second;
    _links.erase(it);
    if (link->controller) {
        // Disconnecting the signals first means the handlers stay silent about this drop: no
        // connectionChanged comes from here, so a caller dropping a link that is up must emit it
        // itself.
        QObject::disconnect(link->controller, nullptr, this, nullptr);
        link->controller->disconnectFromDevice();
        link->controller->deleteLater(); // its services are its children
    }
}

QCoro::Task<void> QtBleCentral::connect(QString deviceId, Millis timeout)
{
    if (auto it = _links.find(deviceId); it != _links.end() && it->second->up)
        co_return;
    // Clears away what a failed attempt or a lost connection left under this id; such a link stays
    // in the map with up false until then.
    dropLink(deviceId);

    QBluetoothDeviceInfo info;
    if (auto seen = _seen.find(deviceId); seen != _seen.end()) {
        info = seen->second;
    } else {
        // Not seen in a scan: the id itself must be an address, and the hand-built info has to be
        // marked as low energy.
        info = QBluetoothDeviceInfo(QBluetoothAddress(deviceId), QString(), 0);
        info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    }
    auto link = std::make_shared<Link>();
    link->controller = QLowEnergyController::createCentral(info, this);
    auto shot = std::make_shared<AsyncOneShot<>>();
    link->pendingConnect = shot;
    // Stored before the attempt begins, so disconnect can find the link and cancel it.
    _links[deviceId] = link;

    // The handlers live as long as the controller, so they hold the link weakly and do not prolong
    // its life. The one-shot is held strongly because signals can still come after connect has
    // finished.
    std::weak_ptr<Link> weak = link;
    QLowEnergyController* controller = link->controller;
    QObject::connect(controller, &QLowEnergyController::connected, this, [this, deviceId, weak, shot] {
        // The flag goes up before the signal, so a listener that starts an operation right away
        // passes upLink.
        if (auto l = weak.lock())
            l->up = true;
        Q_EMIT connectionChanged(deviceId, true);
        shot->resolve();
    });
    QObject::connect(controller, &QLowEnergyController::errorOccurred, this,
                     [controller, shot](QLowEnergyController::Error) { shot->fail(bleError(controller->errorString())); });
    QObject::connect(controller, &QLowEnergyController::disconnected, this, [this, deviceId, weak, shot] {
        shot->fail(bleError(QStringLiteral("the connection was closed")));
        auto l = weak.lock();
        // A link that never came up only fails the waiting connect; listeners hear false only
        // after they have heard true.
        if (!l || !l->up)
            return;
        l->up = false;
        // Service objects belong to the lost connection; after a reconnect discoverServices must
        // run again.
        for (QLowEnergyService* service : l->services)
            service->deleteLater();
        l->services.clear();
        Q_EMIT connectionChanged(deviceId, false);
    });
    beginConnect(*controller);

    auto outcome = co_await shot->wait(timeout);
    link->pendingConnect.reset();
    // An empty outcome means the time ran out. Dropping the link also calls off the attempt, so a
    // late connected signal is not heard.
    if (!outcome) {
        dropLink(deviceId);
        throw BleError("connection timed out");
    }
}

void QtBleCentral::beginConnect(QLowEnergyController& controller) { controller.connectToDevice(); }

QCoro::Task<void> QtBleCentral::disconnect(QString deviceId)
{
    auto it = _links.find(deviceId);
    if (it == _links.end())
        co_return;
    auto link = it->second;
    // The waiting connect fails now instead of sitting out its timeout.
    if (link->pendingConnect)
        link->pendingConnect->fail(bleError(QStringLiteral("connection cancelled")));
    if (!link->up) {
        dropLink(deviceId);
        co_return;
    }
    // Captured by reference below, so it must be declared before the context: locals are destroyed
    // in reverse order, and the subscription ends before the one-shot does. The other operations
    // here rely on the same order.
    AsyncOneShot<> down;
    QObject context; // ends the subscription with this frame
    QObject::connect(link->controller, &QLowEnergyController::disconnected, &context, [&down] { down.resolve(); });
    link->controller->disconnectFromDevice();
    const auto came = co_await down.wait(kDisconnectWait);
    if (!came)
        qCWarning(lcQtBle).noquote() << "Bluetooth stack did not report the link down; dropping it";
    // Reported down or not, the link is gone: the next connect sets up a new one.
    if (auto now = _links.find(deviceId); now != _links.end() && now->second == link) {
        // Still up means the wait timed out and connect's disconnected handler never ran, so the
        // loss is announced here. After a normal report that handler, connected earlier, has
        // already cleared the flag and emitted the signal, and listeners hear it once.
        if (link->up) {
            link->up = false;
            Q_EMIT connectionChanged(deviceId, false);
        }
        // Reached only if the map still holds this very link; one set up for the same id during
        // the wait is left alone.
        dropLink(deviceId);
    }
}

// Returns a shared pointer so that the calling coroutine holds the link across its waits.
std::shared_ptr<QtBleCentral::Link> QtBleCentral::upLink(const QString& deviceId) const
{
    auto it = _links.find(deviceId);
    if (it == _links.end() || !it->second->up)
        throw BleError("the device is not connected");
    return it->second;
}

// Adds to the caller's own success and error signals the two endings they share: link loss and the
// time limit. The references point into the caller's frame, so the task must be awaited there
// while they live.
QCoro::Task<void> QtBleCentral::settle(Link& link, AsyncOneShot<>& shot, const char* what)
{
    QObject context;
    QObject::connect(link.controller, &QLowEnergyController::disconnected, &context,
                     [&shot] { shot.fail(bleError(QStringLiteral("the connection was closed"))); });
    auto outcome = co_await shot.wait(kOperationTimeout);
    if (!outcome)
        throw BleError(std::string(what) + " timed out");
}

QCoro::Task<QList<BleServiceInfo>> QtBleCentral::discoverServices(QString deviceId)
{
    auto link = upLink(deviceId);
    // Services from an earlier discovery are discarded, since each is wired to valueNotified and
    // would go on reporting beside its successor.
    for (QLowEnergyService* service : link->services)
        service->deleteLater();
    link->services.clear();
    QLowEnergyController* controller = link->controller;

    {
        // The block ends these subscriptions before the per-service work, so later controller
        // errors do not touch a finished one-shot.
        AsyncOneShot<> finished;
        QObject context;
        QObject::connect(controller, &QLowEnergyController::discoveryFinished, &context, [&finished] { finished.resolve(); });
        QObject::connect(controller, &QLowEnergyController::errorOccurred, &context,
                         [&finished, controller](QLowEnergyController::Error) {
                             finished.fail(bleError(controller->errorString()));
                         });
        controller->discoverServices();
        co_await settle(*link, finished, "service discovery");
    }

    QList<BleServiceInfo> result;
    const QList<QBluetoothUuid> uuids = controller->services();
    for (const QBluetoothUuid& uuid : uuids) {
        // Parented to the controller, so it goes when the controller does. A service that cannot
        // be created is left out of the result.
        QLowEnergyService* service = controller->createServiceObject(uuid, controller);
        if (!service)
            continue;
        // Recorded before its details are awaited, so a link drop in the meantime disposes of it
        // too.
        link->services.push_back(service);
        // This lasts as long as the service object and is the only path to valueNotified;
        // subscribe merely switches notifications on at the device.
        QObject::connect(service, &QLowEnergyService::characteristicChanged, this,
                         [this, deviceId](const QLowEnergyCharacteristic& characteristic, const QByteArray& value) {
                             Q_EMIT valueNotified(deviceId, characteristic.uuid(), toBytes(value));
                         });
        if (service->state() != QLowEnergyService::RemoteServiceDiscovered) {
            AsyncOneShot<> details;
            QObject context;
            QObject::connect(service, &QLowEnergyService::stateChanged, &context,
                             [&details](QLowEnergyService::ServiceState state) {
                                 // The state passes through intermediate values first; only the
                                 // final one ends the wait.
                                 if (state == QLowEnergyService::RemoteServiceDiscovered)
                                     details.resolve();
                             });
            QObject::connect(service, &QLowEnergyService::errorOccurred, &context,
                             [&details](QLowEnergyService::ServiceError error) {
                                 details.fail(bleError(QStringLiteral("service error %1").arg(int(error))));
                             });
            service->discoverDetails();
            // Checked again after the call, so nothing is awaited if the details are already
            // there.
            if (service->state() != QLowEnergyService::RemoteServiceDiscovered)
                co_await settle(*link, details, "service detail discovery");
        }
        BleServiceInfo info;
        info.uuid = uuid;
        const QList<QLowEnergyCharacteristic> characteristics = service->characteristics();
        for (const QLowEnergyCharacteristic& characteristic : characteristics)
            info.characteristics.push_back(characteristic.uuid());
        result.push_back(info);
    }
    co_return result;
}

QCoro::Task<int> QtBleCentral::requestMtu(QString deviceId, int)
{
    // Qt 6.4 cannot ask for an MTU; the stack's negotiated one is what the link uses.
    auto link = upLink(deviceId);
    co_return link->controller->mtu();
}

// If several services hold the same characteristic UUID, the first in discovery order wins. Before
// discoverServices the list is empty, so every lookup throws.
QLowEnergyService* QtBleCentral::serviceHolding(const Link& link, const QBluetoothUuid& characteristic)
{
    for (QLowEnergyService* service : link.services)
        if (service->characteristic(characteristic).isValid())
            return service;
    throw BleError("characteristic " + characteristic.toString().toStdString() + " not found");
}

QCoro::Task<void> QtBleCentral::subscribe(QString deviceId, QBluetoothUuid characteristicUuid)
{
    auto link = upLink(deviceId);
    QLowEnergyService* service = serviceHolding(*link, characteristicUuid);
    const QLowEnergyCharacteristic characteristic = service->characteristic(characteristicUuid);
    // Notifications are turned on by writing this descriptor; a characteristic without one cannot
    // send them.
    const QLowEnergyDescriptor cccd = characteristic.clientCharacteristicConfiguration();
    if (!cccd.isValid())
        throw BleError("characteristic " + characteristicUuid.toString().toStdString() + " cannot notify");

    AsyncOneShot<> written;
    QObject context;
    QObject::connect(service, &QLowEnergyService::descriptorWritten, &context,
                     [&written, cccd](const QLowEnergyDescriptor& descriptor, const QByteArray&) {
                         // The service reports writes of all its descriptors through this signal,
                         // so others are ignored.
                         if (descriptor == cccd)
                             written.resolve();
                     });
    QObject::connect(service, &QLowEnergyService::errorOccurred, &context, [&written](QLowEnergyService::ServiceError error) {
        written.fail(bleError(QStringLiteral("notification set-up failed (service error %1)").arg(int(error))));
    });
    service->writeDescriptor(cccd, QLowEnergyCharacteristic::CCCDEnableNotification);
    co_await settle(*link, written, "notification set-up");
}

QCoro::Task<void> QtBleCentral::write(QString deviceId, QBluetoothUuid characteristicUuid, Bytes value)
{
    auto link = upLink(deviceId);
    QLowEnergyService* service = serviceHolding(*link, characteristicUuid);
    const QLowEnergyCharacteristic characteristic = service->characteristic(characteristicUuid);

    AsyncOneShot<> written;
    QObject context;
    QObject::connect(service, &QLowEnergyService::characteristicWritten, &context,
                     [&written, characteristicUuid](const QLowEnergyCharacteristic& c, const QByteArray&) {
                         // The signal is shared by all characteristics of the service, so it is
                         // matched by UUID.
                         if (c.uuid() == characteristicUuid)
                             written.resolve();
                     });
    QObject::connect(service, &QLowEnergyService::errorOccurred, &context, [&written](QLowEnergyService::ServiceError error) {
        written.fail(bleError(QStringLiteral("write failed (service error %1)").arg(int(error))));
    });
    // The mode matters: Qt emits characteristicWritten only for writes with response, and without
    // it this operation would run into its timeout.
    service->writeCharacteristic(characteristic, toQByteArray(value), QLowEnergyService::WriteWithResponse);
    co_await settle(*link, written, "write");
}
