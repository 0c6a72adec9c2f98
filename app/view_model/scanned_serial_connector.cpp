/*
 * Runs one connection attempt as a straight line of waits that ends at the first obstacle with a
 * result for it. Leave to use the device and the caller's interest are tested again after the
 * waits, because either can be withdrawn meanwhile. An existing link to the wanted BMS ends the
 * attempt early, before the search by name and after it by id. Once the connect has answered, an
 * attempt that is not both linked and still wanted is closed with a disconnect.
 */
#include "view_model/scanned_serial_connector.h"

#include <QObject>

#include "appwrite/user_permissions.h"
#include "core/async_one_shot.h"
#include "model/bms_model/communication/ble_communication.h"
#include "privacy/privacy_preferences.h"
#include "tools/bluetooth_access.h"
#include "view_model/menu_view_model.h"

ScannedSerialConnector::ScannedSerialConnector(MenuViewModel& menu, PrivacyPreferences& preferences,
                                               UserPermissions& permissions, BluetoothAccess& bluetooth)
    : _menu(menu), _preferences(preferences), _permissions(permissions), _bluetooth(bluetooth)
{
}

QCoro::Task<ScannedConnectionResult> ScannedSerialConnector::connect(BmsScanSerial serial,
                                                                     std::function<bool()> stillWanted)
{
    // An empty stillWanted counts as still waiting, so only the privacy setting decides then.
    const auto wanted = [&] { return _preferences.deviceUseAllowed() && (!stillWanted || stillWanted()); };

    try {
        co_await _bluetooth.requestPermissions();
    } catch (...) {
        // Whatever the request throws is reported as a denial.
        co_return ScannedConnectionResult::permissionDenied;
    }
    if (!_bluetooth.adapterPoweredOn())
        co_return ScannedConnectionResult::bluetoothUnavailable;
    if (!wanted())
        co_return ScannedConnectionResult::failed;

    BleCommunication* ble = _menu.bleTransport();
    if (!ble)
        co_return ScannedConnectionResult::bluetoothUnavailable;

    // Reads the device anew at each call, and counts it only while the menu's communication type
    // is Bluetooth.
    const auto linkedTo = [&](auto matches) {
        const auto current = ble->currentDevice();
        return _menu.communicationType() == MenuViewModel::kBle && current && matches(*current);
    };
    if (linkedTo([&](const DeviceInfo& d) {
            return d.name && serial.matchesName(*d.name, _permissions.blePrefixes());
        }))
        co_return ScannedConnectionResult::connected;

    auto search = ble->findBySerial(serial);
    const std::optional<DeviceInfo> found = co_await std::move(search);
    if (!wanted())
        co_return ScannedConnectionResult::failed;
    if (!found)
        co_return ScannedConnectionResult::notFound;
    // Catches a link that the name test missed or that came up during the search. The id must be
    // present, or two missing ids would compare equal.
    if (linkedTo([&](const DeviceInfo& d) { return d.id && d.id == found->id; }))
        co_return ScannedConnectionResult::connected;

    const QString foundKey = found->id.value_or(QString());
    auto takingOver = _menu._takeOverBluetooth(*found);
    co_await std::move(takingOver);

    // Watched from before the connect, so that a table published while connect() still runs is not
    // missed.
    AsyncOneShot<bool> outcome;
    QObject outcomeWatch; // ends the subscription with this frame
    QObject::connect(ble, &BaseCommunication::deviceTablePublished, &outcomeWatch,
                     [outcome, foundKey](const DeviceTableSnapshot& table) mutable {
                         const DeviceInfo* entry = table.find(foundKey);
                         // The first verdict stands; states other than the three below leave the
                         // wait open.
                         if (!entry || outcome.done())
                             return;
                         if (entry->state == CommunicationState::connected)
                             outcome.resolve(true);
                         else if (entry->state == CommunicationState::connectErr
                                  || entry->state == CommunicationState::disconnected)
                             outcome.resolve(false);
                     });

    if (!wanted())
        co_return ScannedConnectionResult::failed;
    auto connecting = ble->connect(*found);
    const bool started = co_await std::move(connecting);
    bool linked = false;
    // A connect that did not start skips the 20 second wait. A wait that ends without a verdict
    // counts as not linked.
    if (started) {
        const std::optional<bool> watched = co_await outcome.wait(kConnectTimeout);
        linked = watched.value_or(false);
    }
    // A link that came up too late for the caller is taken down again below.
    if (linked && wanted())
        co_return ScannedConnectionResult::connected;
    auto disconnecting = ble->disconnect(*found);
    co_await std::move(disconnecting);
    co_return ScannedConnectionResult::failed;
}
