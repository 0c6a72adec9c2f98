/*
 * Carries a BMS link over Bluetooth LE: scanning into the device table, connecting, and moving
 * request frames and replies. A link is built in two halves: connect asks the central for it, and
 * the central's connectionChanged signal starts setUpLink, which finds the characteristics,
 * subscribes and then makes the device current, so that data can flow. As other calls can run
 * during a co_await, _scanGeneration marks outdated scans and _connectAttempt outdated
 * connections. _scanLock keeps native scan starts and stops apart. Disconnects this class asks for
 * are noted in _expectedDisconnects first, so that onLinkLost can tell them from real losses.
 */
#include "model/bms_model/communication/ble_communication.h"

#include <QLoggingCategory>

#include "core/fire_and_forget.h"
#include "core/async_one_shot.h"
#include "core/exception_text.h"
#include "appwrite/user_permissions.h"
#include "model/bms_model/communication/platform_ble_central.h"
#include "model/bms_model/communication/user_permissions_ble_name_filter.h"

Q_LOGGING_CATEGORY(lcBle, "quorvane.ble")

namespace {
// Expands a 16-bit number on the Bluetooth base UUID: 0xfff5 becomes
// 0000fff5-0000-1000-8000-00805f9b34fb.
QBluetoothUuid shortUuid(quint16 value) { return QBluetoothUuid(value); }

void logFailure(const char* what, const std::exception_ptr& error)
{
    qCWarning(lcBle).noquote() << QString::fromLatin1(what) + exceptionText(error);
}

// Entries in any other state, disconnecting and connectErr included, may be dropped from the table
// by a refresh.
bool inUse(const DeviceInfo& entry)
{
    return entry.state == CommunicationState::connected || entry.state == CommunicationState::connecting;
}

// BmsScanSerial::matchesName on an advertised name, which may be missing.
bool serialMatches(const BmsScanSerial& serial, const std::optional<QString>& name, const QStringList& prefixes)
{
    return name && serial.matchesName(*name, prefixes);
}
} // namespace

const QBluetoothUuid BleCommunication::kServiceUuid = shortUuid(0xfff0);
const QBluetoothUuid BleCommunication::kWriteUuid = shortUuid(0xfff5);
const QBluetoothUuid BleCommunication::kNotifyUuid = shortUuid(0xfff6);
const QBluetoothUuid BleCommunication::kFallbackNotifyUuid = shortUuid(0xfff4);
const QBluetoothUuid BleCommunication::kOtaWriteUuid = shortUuid(0xfff7);
const QBluetoothUuid BleCommunication::kOtaNotifyUuid = shortUuid(0xfff8);

// Shared between the waiting findBySerial and _serialSearch, through which onScanResult delivers
// the match.
struct BleCommunication::SerialSearch {
    explicit SerialSearch(BmsScanSerial s) : serial(std::move(s)) {}
    BmsScanSerial serial;
    AsyncOneShot<DeviceInfo> found;
};

// The prefixes are remembered at once, so that a later change signal that leaves them as they are
// does not disturb the table or the scan.
BleCommunication::BleCommunication(BleCentral& central, BleNameFilter& nameFilter, QObject* parent)
    : BaseCommunication(parent), _central(central), _nameFilter(nameFilter), _knownPrefixes(nameFilter.blePrefixes())
{
    QObject::connect(&_central, &BleCentral::scanResult, this, &BleCommunication::onScanResult);
    QObject::connect(&_central, &BleCentral::connectionChanged, this, &BleCommunication::onConnectionChanged);
    QObject::connect(&_central, &BleCentral::valueNotified, this, &BleCommunication::onValueNotified);
    QObject::connect(&_nameFilter, &BleNameFilter::changed, this, &BleCommunication::onPermissionsChanged);
}

BleCommunication::~BleCommunication() = default;

BleCommunication& BleCommunication::instance()
{
    // Lives until the process ends, as do its central and its view of the user's grant.
    static BleCommunication* transport = new BleCommunication(
        *new PlatformBleCentral(), *new UserPermissionsBleNameFilter(UserPermissions::instance()));
    return *transport;
}

// ---- discovery ----

QCoro::Task<void> BleCommunication::refreshDeviceList()
{
    // Without a usable adapter the scan would wait for ever: the search fails at once.
    if (const std::optional<DiscoveryFailure> problem = _central.adapterProblem()) {
        _discovering = false;
        throw DiscoveryError(*problem, problem == DiscoveryFailure::bluetoothOff ? "the Bluetooth adapter is off"
                                                                                 : "no Bluetooth adapter");
    }
    // Devices connected or connecting stay listed; the rest must be seen again by the new scan.
    removeEntriesNotInUse([](const DeviceInfo&) { return true; });
    publishDeviceList();
    _routeScanResults = true;
    // Set before startScan is called, which gives up when _discovering is false or its generation
    // is not the latest. With two quick refreshes numbered 5 and 6, a start 5 still waiting for
    // the lock finds 6 and ends.
    _discovering = true;
    const quint64 generation = ++_scanGeneration;
    // The scan starts on its own: the caller gets control back without waiting for it, and a
    // failed start is only logged.
    fireAndForget(startScan(generation), "BLE scan start");
    co_return;
}

QCoro::Task<void> BleCommunication::stopDiscovery()
{
    _discovering = false;
    // Raised before waiting for the lock, so that a start queued ahead of this stop gives up
    // instead of scanning on.
    ++_scanGeneration;
    auto guard = co_await _scanLock.lock();
    co_await stopNativeScan();
}

QCoro::Task<void> BleCommunication::startScan(quint64 generation)
{
    auto guard = co_await _scanLock.lock();
    // Tested again after each wait before the start, since a stop or a newer refresh may have come
    // in meanwhile.
    const auto stale = [&] { return generation != _scanGeneration || !_discovering; };
    if (stale())
        co_return;
    // A running scan may still use an older prefix list, so it is ended first. If that fails, no
    // second scan is started on top of it.
    if (_nativeScanRunning) {
        const bool stopped = co_await stopNativeScan();
        if (!stopped || stale())
            co_return;
    }
    const QStringList prefixes = _nameFilter.blePrefixes();
    if (prefixes.isEmpty())
        co_return; // the user may discover nothing
    // Set before the start is tried, because stopNativeScan does nothing while the flag is false
    // and a failed start could then not be cleaned up.
    _nativeScanRunning = true;
    std::exception_ptr error;
    try {
        co_await _central.startScan(prefixes);
    } catch (...) {
        // The error is kept for later because C++ allows no co_await inside a catch block, and the
        // clean-up below needs one.
        error = std::current_exception();
    }
    if (error) {
        logFailure("BLE start scan failed: ", error);
        co_await stopNativeScan();
    }
}

// Callers hold the scan lock.
QCoro::Task<bool> BleCommunication::stopNativeScan()
{
    // With no scan running the stop counts as done, so callers can go straight on to a start.
    if (!_nativeScanRunning)
        co_return true;
    std::exception_ptr error;
    try {
        co_await _central.stopScan();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        logFailure("BLE stop scan failed: ", error);
        // The flag stays true after a failed stop, so the next start or stop tries to stop the
        // scan again.
        co_return false;
    }
    _nativeScanRunning = false;
    co_return true;
}

void BleCommunication::onScanResult(const BleAdvertisement& advertisement)
{
    // Remembers whether the list has already taken this advertisement, so that a serial match is
    // not entered and published twice.
    bool entered = false;
    if (_routeScanResults)
        entered = applyScanResult(advertisement);
    auto search = _serialSearch;
    if (!search || search->found.done())
        return;
    if (!_nameFilter.matchesBleName(advertisement.name)
        || !serialMatches(search->serial, advertisement.name, _nameFilter.blePrefixes()))
        return;
    // Covers a match that arrives while _routeScanResults is off: the search still needs the
    // device in the table, since connecting looks it up there.
    if (!entered)
        entered = applyScanResult(advertisement);
    if (auto entry = table().find(advertisement.deviceId); entered && entry)
        search->found.resolve(entry->copy());
}

bool BleCommunication::applyScanResult(const BleAdvertisement& advertisement)
{
    if (!_nameFilter.matchesBleName(advertisement.name))
        return false;
    // While a serial search runs, devices with other serial numbers are kept out of the table.
    if (_scanSerial && !serialMatches(*_scanSerial, advertisement.name, _nameFilter.blePrefixes()))
        return false;
    if (!advertisement.name || advertisement.name->isEmpty())
        return false;
    const QDateTime now = Clock::instance().nowUtc();
    auto old = table().find(advertisement.deviceId);
    // Compares the records themselves, not the ids. Replacing the current record would leave
    // currentDevice pointing at one the table no longer holds, and later state changes would miss
    // it.
    if (old && old == currentDevice()) {
        // The connected device: its record stays the one currentDevice points at.
        old->name = advertisement.name;
        old->rssi = advertisement.rssi;
        old->rssiTimestamp = now;
    } else {
        auto entry = std::make_shared<DeviceInfo>();
        entry->name = advertisement.name;
        entry->id = advertisement.deviceId;
        // The new record takes over speed and state, so a device that advertises while connecting
        // is still shown as connecting.
        entry->speed = old ? old->speed : std::nullopt;
        entry->rssi = advertisement.rssi;
        entry->rssiTimestamp = now;
        entry->state = old ? old->state : CommunicationState::disconnected;
        table().put(advertisement.deviceId, entry);
    }
    publishDeviceList();
    return true;
}

void BleCommunication::onPermissionsChanged()
{
    const QStringList prefixes = _nameFilter.blePrefixes();
    if (prefixes == _knownPrefixes)
        return;
    _knownPrefixes = prefixes;
    // A device in use stays even when its name is no longer permitted; this removal does not end a
    // link.
    removeEntriesNotInUse([this](const DeviceInfo& entry) { return !_nameFilter.matchesBleName(entry.name); });
    publishDeviceList();
    // The native scan was started with the old prefixes and has to be restarted to follow the new
    // ones. A serial search is left alone.
    if (_discovering && !_scanSerial)
        fireAndForget(refreshDeviceList(), "BLE scan restart");
}

void BleCommunication::removeEntriesNotInUse(const std::function<bool(const DeviceInfo&)>& drop)
{
    // The keys are collected first, because removing entries while walking the table would disturb
    // the walk.
    std::vector<QString> keys;
    for (const auto& [key, entry] : table().entries())
        if (!inUse(*entry) && drop(*entry))
            keys.push_back(key);
    for (const QString& key : keys)
        table().remove(key);
}

QCoro::Task<std::optional<DeviceInfo>> BleCommunication::findBySerial(BmsScanSerial serial)
{
    // Ends the list scan and raises the generation. The value read below then belongs to this
    // search, until another refresh or stop raises it again.
    co_await stopDiscovery();
    if (_nameFilter.blePrefixes().isEmpty())
        co_return std::nullopt;
    const quint64 generation = _scanGeneration;
    auto search = std::make_shared<SerialSearch>(serial);
    _scanSerial = serial;
    // In place before the scan starts, so that the first matching advertisement is not missed.
    _serialSearch = search;

    std::optional<DeviceInfo> result;
    std::exception_ptr error;
    try {
        bool scanning = false;
        {
            auto guard = co_await _scanLock.lock();
            bool stopped = false;
            // If a refresh or stop came in while this waited for the lock, stopped stays false, no
            // scan is started and the result is none.
            if (generation == _scanGeneration)
                stopped = co_await stopNativeScan();
            if (stopped) {
                _nativeScanRunning = true;
                try {
                    co_await _central.startScan(_nameFilter.blePrefixes());
                    scanning = true;
                } catch (...) {
                    logFailure("BLE start scan failed: ", std::current_exception());
                }
            }
        }
        // The lock is released by now. Holding it through the wait would block every
        // stopDiscovery, including the one below.
        if (scanning) {
            // A time-out gives nothing here and leaves the result empty, just like a scan that
            // could not start.
            auto found = co_await search->found.wait(kSerialSearchTimeout);
            if (found)
                result = std::move(*found);
        }
    } catch (...) {
        error = std::current_exception();
    }
    // Reached after a match, a time-out or an error alike, which is why an error is held back
    // until the clean-up is done.
    co_await stopDiscovery();
    // A later search may have put its own object here, which must not be cleared.
    if (_serialSearch == search)
        _serialSearch.reset();
    _scanSerial.reset();
    if (error)
        std::rethrow_exception(error);
    co_return result;
}

QCoro::Task<std::optional<DeviceInfo>> BleCommunication::readConnectedSignal(Millis timeout)
{
    const auto current = currentDevice();
    if (!current || !current->id)
        co_return std::nullopt;
    const QString id = *current->id;
    // Lets the wait below notice that the connection was ended or replaced in the meantime.
    const quint64 attempt = _connectAttempt;
    if (!_discovering) {
        try {
            co_await refreshDeviceList();
        } catch (const DiscoveryError&) {
            co_return std::nullopt;
        }
    }

    const auto fresh = [](const DeviceInfo* entry) {
        return entry && entry->rssiTimestamp
            && entry->rssiTimestamp->msecsTo(Clock::instance().nowUtc()) <= kFreshSignalMs;
    };
    // A recent enough signal needs no waiting. The connected entry survives the refresh above, so
    // its last reading can still be used.
    if (auto entry = table().find(id); fresh(entry.get()))
        co_return entry->copy();

    AsyncOneShot<std::optional<DeviceInfo>> published;
    // Declared after published and therefore destroyed before it, so the handler cannot run on a
    // dead object.
    QObject context; // ends the subscription with this frame
    QObject::connect(this, &BaseCommunication::deviceTablePublished, &context,
                     [this, &published, id, attempt, fresh](const DeviceTableSnapshot& snapshot) {
                         if (_connectAttempt != attempt) {
                             published.resolve(std::nullopt);
                             return;
                         }
                         const DeviceInfo* entry = snapshot.find(id);
                         if (fresh(entry))
                             published.resolve(*entry);
                     });
    // Two levels of optional: the outer one is empty on a time-out, the inner one when the
    // connection attempt changed.
    auto outcome = co_await published.wait(timeout);
    if (!outcome)
        co_return std::nullopt;
    co_return std::optional<DeviceInfo>(*outcome);
}

// ---- connection ----

QCoro::Task<bool> BleCommunication::connect(DeviceInfo device)
{
    if (!consentGateAllows() || !device.id)
        co_return false;
    const QString id = *device.id;
    clearCharacteristicFlags();
    clearReceiveBuffers();
    // From here on, work started for an earlier attempt sees that it is outdated and leaves the
    // shared state alone.
    const quint64 attempt = ++_connectAttempt;
    _targetDeviceId = id;
    // Removes a mark left by an earlier disconnect: one that only abandoned a pending connect
    // reports no lost link, so the mark would remain and hide a real loss later.
    _expectedDisconnects.erase(id);
    setEntryState(table().find(id), CommunicationState::connecting);

    std::exception_ptr error;
    try {
        co_await _central.connect(id, kConnectTimeout);
    } catch (...) {
        error = std::current_exception();
    }
    // False when a disconnect, another connect or a failed set-up took the target away during the
    // wait.
    const bool stillWanted = _connectAttempt == attempt && _targetDeviceId == id;
    // True means the link is up and still wanted. The set-up started by the signal may still be
    // running; the entry turns connected only at its end.
    if (!error)
        co_return stillWanted;
    // A newer attempt owns the target and the current device, so an outdated failure changes
    // neither.
    if (stillWanted) {
        if (auto entry = table().find(id))
            entry->state = CommunicationState::disconnected;
        _targetDeviceId.reset();
        setCurrentDevice(nullptr);
    }
    publishDeviceList();
    logFailure("BLE connect failed: ", error);
    co_return false;
}

void BleCommunication::onConnectionChanged(const QString& deviceId, bool connected)
{
    if (!connected) {
        onLinkLost(deviceId);
        return;
    }
    // A link can come up after its attempt was given up or consent was withdrawn. It is taken down
    // again rather than set up.
    if (!consentGateAllows() || _targetDeviceId != deviceId || !table().find(deviceId)) {
        fireAndForget(dropStaleLink(deviceId), "BLE stale link");
        return;
    }
    fireAndForget(setUpLink(deviceId), "BLE link set-up");
}

QCoro::Task<void> BleCommunication::dropStaleLink(QString deviceId)
{
    _expectedDisconnects.insert(deviceId);
    try {
        co_await _central.disconnect(deviceId);
    } catch (...) {
        logFailure("BLE stale connection cleanup failed: ", std::current_exception());
    }
}

QCoro::Task<void> BleCommunication::setUpLink(QString deviceId)
{
    const quint64 attempt = _connectAttempt;
    const auto stillWanted = [&] { return _connectAttempt == attempt && _targetDeviceId == deviceId; };

    std::optional<QList<BleServiceInfo>> services;
    try {
        // A failed discovery does not end the set-up: both flags stay false, the fallback
        // characteristic is subscribed and sendData returns false.
        services = co_await _central.discoverServices(deviceId);
    } catch (...) {
        logFailure("Error reading services: ", std::current_exception());
    }
    if (!stillWanted())
        co_return;
    if (services) {
        for (const BleServiceInfo& service : *services) {
            for (const QBluetoothUuid& characteristic : service.characteristics) {
                if (characteristic == kWriteUuid)
                    _hasWriteCharacteristic = true;
                if (characteristic == kOtaWriteUuid)
                    _hasOtaCharacteristic = true;
            }
        }
    }

    std::exception_ptr error;
    try {
        co_await _central.requestMtu(deviceId, kRequestedMtu);
        // A disconnect or a new connect may have happened during any of these waits; going on
        // would make a device current that is no longer wanted.
        if (!stillWanted())
            co_return;
        if (_hasWriteCharacteristic)
            co_await _central.subscribe(deviceId, kNotifyUuid);
        else
            co_await _central.subscribe(deviceId, kFallbackNotifyUuid);
        if (!stillWanted())
            co_return;
        if (_hasOtaCharacteristic) {
            co_await _central.subscribe(deviceId, kOtaNotifyUuid);
            if (!stillWanted())
                co_return;
        }
        // Looked up only now, because a scan result during the waits may have replaced the record.
        // From setCurrentDevice on, scan results update it in place.
        auto entry = table().find(deviceId);
        if (!entry)
            throw BleError("the device is no longer in the table");
        setCurrentDevice(entry);
        qCInfo(lcBle).noquote() << QStringLiteral("BLE connected: ") + deviceId;
        setEntryState(entry, CommunicationState::connected);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error)
        co_return;

    // Worked out once, before the target is cleared below, after which stillWanted would be false
    // and the link would not be taken down.
    const bool ownFailure = stillWanted();
    if (ownFailure) {
        if (auto entry = table().find(deviceId))
            entry->state = CommunicationState::connectErr;
        _targetDeviceId.reset();
        setCurrentDevice(nullptr);
        _expectedDisconnects.insert(deviceId);
        logFailure("BLE initialization failed: ", error);
    }
    publishDeviceList();
    if (ownFailure) {
        try {
            co_await _central.disconnect(deviceId);
        } catch (...) {
            logFailure("BLE failed connection cleanup failed: ", std::current_exception());
        }
    }
}

void BleCommunication::onLinkLost(const QString& deviceId)
{
    // Taking the mark out makes it count for one loss; the next one is unexpected again unless it
    // is marked anew.
    const bool expected = _expectedDisconnects.erase(deviceId) > 0;
    if (auto entry = table().find(deviceId))
        entry->state = CommunicationState::disconnected;
    qCInfo(lcBle).noquote() << QStringLiteral("BLE disconnected: ") + deviceId;
    const bool wasCurrent = isCurrentDeviceId(deviceId);
    // The target covers a link lost during set-up, when the device is not current yet.
    const bool wasTarget = _targetDeviceId == deviceId;
    if (wasCurrent)
        setCurrentDevice(nullptr);
    if (wasTarget)
        _targetDeviceId.reset();
    // Called after the current device and the target are cleared, so the handler finds no device
    // attached and can start a new connect.
    if (!expected && (wasCurrent || wasTarget) && _onUnexpectedDisconnect)
        _onUnexpectedDisconnect();
    publishDeviceList();
}

QCoro::Task<bool> BleCommunication::disconnect(DeviceInfo device)
{
    if (!device.id)
        co_return false;
    const QString id = *device.id;
    ++_connectAttempt; // a set-up in progress stops
    // Marked before the central is asked, because the lost link may be reported while this waits.
    _expectedDisconnects.insert(id);
    if (_targetDeviceId == id)
        _targetDeviceId.reset();
    if (isCurrentDeviceId(id))
        setCurrentDevice(nullptr);
    setEntryState(table().find(id), CommunicationState::disconnecting);

    std::exception_ptr error;
    try {
        co_await _central.disconnect(id);
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        logFailure("BLE disconnect failed: ", error);
    clearCharacteristicFlags();
    clearReceiveBuffers();
    // The entry ends as disconnected even when the central failed; the failure shows only in the
    // result and the log.
    setEntryState(table().find(id), CommunicationState::disconnected);
    co_return !error;
}

// ---- data ----

QCoro::Task<bool> BleCommunication::sendData(Bytes frame)
{
    // Emptied before the write, so that late bytes of an earlier reply are not taken for the
    // answer to this frame. This happens even when nothing can be sent.
    receiveBuffer().clear();
    const auto current = currentDevice();
    if (!_hasWriteCharacteristic || !current || !current->id)
        co_return false;
    // A rejected write is not caught: it reaches the running task.
    co_await _central.write(*current->id, kWriteUuid, std::move(frame));
    co_return true;
}

QCoro::Task<Bytes> BleCommunication::receiveData()
{
    if (!_hasWriteCharacteristic || !currentDevice())
        co_return Bytes{};
    // Gives a copy and leaves the buffer as it is, so repeated calls return the reply as it grows
    // until the next send empties it.
    co_return Bytes(receiveBuffer());
}

QCoro::Task<bool> BleCommunication::sendDataOta(Bytes frame)
{
    // The firmware channel has a buffer of its own, so its replies do not mix with those of normal
    // requests.
    _otaReceiveBuffer.clear();
    const auto current = currentDevice();
    if (!_hasOtaCharacteristic || !current || !current->id)
        co_return false;
    co_await _central.write(*current->id, kOtaWriteUuid, std::move(frame));
    co_return true;
}

Bytes BleCommunication::otaReceiveData() const
{
    if (!_hasOtaCharacteristic || !currentDevice())
        return {};
    return _otaReceiveBuffer;
}

void BleCommunication::onValueNotified(const QString& deviceId, const QUuid& characteristic, const Bytes& value)
{
    // Values from a device that is not current, such as one still being set up or just dropped,
    // are ignored. Accepted values are appended, so a reply split into 20 and 7 bytes is read as
    // 27.
    if (!isCurrentDeviceId(deviceId))
        return;
    // fff4 and everything else carries nothing the protocol reads.
    if (characteristic == static_cast<const QUuid&>(kNotifyUuid))
        receiveBuffer().insert(receiveBuffer().end(), value.begin(), value.end());
    else if (characteristic == static_cast<const QUuid&>(kOtaNotifyUuid))
        _otaReceiveBuffer.insert(_otaReceiveBuffer.end(), value.begin(), value.end());
}

bool BleCommunication::isCurrentDeviceId(const QString& deviceId) const
{
    const auto current = currentDevice();
    return current && current->id == deviceId;
}

// Run at both connect and disconnect: the flags describe one device's services, and a leftover
// true would let a frame go to a characteristic the next device may lack.
void BleCommunication::clearCharacteristicFlags()
{
    _hasWriteCharacteristic = false;
    _hasOtaCharacteristic = false;
}

void BleCommunication::clearReceiveBuffers()
{
    receiveBuffer().clear();
    _otaReceiveBuffer.clear();
}
