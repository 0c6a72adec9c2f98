#pragma once
// The single owner of the user's choice of transport and device: which transport is
// selected at which speed, a copy of its device table, and whether discovery or a
// connection change is running. It alone starts discovery, connects and disconnects for
// the screens and the pack host, and it attaches and stops the device model by watching
// the selected transport's table. Nothing reaches a BMS unless the privacy preferences
// are loaded and the upload consent is given; the gate is read anew at every step.
#include <functional>
#include <optional>

#include <QObject>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "model/bms_model/bms_scan_serial.h"
#include "model/bms_model/communication/device_table.h"
#include "model/bms_model/communication/discovery_error.h"
#include "model/bms_script/pack_connection_owner.h"
#include "model/bms_script/pack_device_link.h"
#include "view_model/scanned_connection_result.h"
#include "view_model/scanned_serial_connector.h"

class BaseCommunication;
class BleCommunication;
class BluetoothAccess;
class BmsModel;
class CommunicationRegistry;
class PrivacyPreferences;
class UserPermissions;

// The transport keys and their speeds are the link's (PackDeviceLink::kBle, getCommSpeed).
class MenuViewModel : public QObject, public PackDeviceLink {
    Q_OBJECT
public:
    // All required; they must outlive the model.
    struct Dependencies {
        BmsModel* bmsModel = nullptr;
        CommunicationRegistry* registry = nullptr;
        PrivacyPreferences* preferences = nullptr;
        UserPermissions* permissions = nullptr;
        BluetoothAccess* bluetooth = nullptr;
    };

    // The process-wide model, created at first use with the process's collaborators.
    static MenuViewModel& instance();
    // Registers the privacy stop as the preferences' withdrawal handler. Throws
    // std::invalid_argument when a dependency is missing.
    explicit MenuViewModel(Dependencies dependencies, QObject* parent = nullptr);
    ~MenuViewModel() override;

    // --- state -------------------------------------------------------------------------
    PackConnectionOwner& packConnectionOwner() override { return _packConnectionOwner; }
    const PackConnectionOwner& packConnectionOwner() const { return _packConnectionOwner; }
    bool automaticTesting() const { return _automaticTesting; }
    void setAutomaticTesting(bool on) override { _automaticTesting = on; }
    bool initialized() const { return _initialized; }
    const QStringList& communicationTypes() const { return _communicationTypes; }
    const std::optional<QString>& communicationType() const override { return _communicationType; }
    const std::optional<QString>& commSpeed() const override { return _commSpeed; }
    // The panel's speed pick and the pack host's; takes effect at the next connect.
    void setCommSpeed(std::optional<QString> speed) override;
    const QStringList& commSpeeds() const { return _commSpeeds; }
    const DeviceTableSnapshot& devices() const override { return _devices; }
    bool discovering() const override { return _discovering; }
    // Why the selected transport's last search could list nothing that could be opened;
    // none while it searches, and when it could search.
    const std::optional<DiscoveryFailure>& discoveryFailure() const { return _discoveryFailure; }
    // The reason for the panel's empty list, in the active language; empty when none.
    QString discoveryFailureText() const;
    // Why the last connect of this device key on a CAN transport failed: its BMS did not
    // answer on that channel at that bit rate. Empty for other keys and once anything else
    // is tried.
    QString connectFailureText(const QString& key) const;
    // The pack host clears it after stopping a scan.
    void setDiscovering(bool discovering) override;
    bool changing() const override { return _changing; }
    bool privacyStopRunning() const { return _privacyStopRunning; }

    // The first entry that is connected or connecting, as a copy.
    std::optional<DeviceInfo> activeDevice() const override;
    bool hasConnectedDevice() const;

    // --- operations ----------------------------------------------------------------------
    // Offers the four transports once the consent gate passes; once only.
    void init() override;
    QCoro::Task<void> selectCommunicationType(QString key, std::optional<QString> packSessionId = std::nullopt) override;
    QCoro::Task<void> getDevicesListStart() override;
    // "Search again": keeps the subscription.
    QCoro::Task<void> refreshDevices();
    // Connects the device, or disconnects it when it is connected or connecting; the key ""
    // disconnects the active device.
    QCoro::Task<void> connectDeviceClicked(QString key, std::optional<QString> packSessionId = std::nullopt) override;
    // Stops Bluetooth discovery when "BLE" is selected; nothing else.
    QCoro::Task<void> stopDevicesStop() override;
    // Stops every device use; single flight: a call during a stop waits for that stop.
    QCoro::Task<void> stopForPrivacyWithdrawal();
    // Finds the BMS of a scanned serial over Bluetooth and connects it (ScannedSerialConnector).
    QCoro::Task<ScannedConnectionResult> connectScannedSerial(BmsScanSerial serial, std::function<bool()> stillWanted);

    // The Bluetooth transport of the registry, or null.
    BleCommunication* bleTransport() const override;
    QMetaObject::Connection onChanged(const QObject* receiver, std::function<void()> slot) override;
    // The transport of a key, or null.
    BaseCommunication* _getCommInstance(const std::optional<QString>& key) const;

Q_SIGNALS:
    void changed();
    void privacyStopFinished();

private:
    class ChangeScope;
    // Takes over the transport once it found the BMS.
    friend class ScannedSerialConnector;

    bool _consentGate() const;
    void _notify() { Q_EMIT changed(); }
    void _subscribe(BaseCommunication* transport);
    void _cancelSubscription();
    void _onDeviceListChanged(BaseCommunication* transport, const DeviceTableSnapshot& table);
    void _showDisconnecting(const std::optional<DeviceInfo>& device);
    void _selectTransport(const QString& key);
    // Leaves the selected transport: discovery stopped, the active device shown
    // disconnecting, the device model stopped, the device disconnected, the table unwatched.
    QCoro::Task<void> _leaveTransport();
    // Marks the device disconnecting, stops the device model and disconnects the device.
    QCoro::Task<void> _disconnectStopped(BaseCommunication* transport, DeviceInfo device);
    QCoro::Task<void> _runPrivacyStop();
    // Leaves the selected transport for Bluetooth without discovery, with the found entry alone.
    QCoro::Task<void> _takeOverBluetooth(DeviceInfo found);
    void _refreshAfterFailure(BaseCommunication* transport);
    // Runs the transport's search; a search that cannot run ends discovery with its reason.
    void _search(BaseCommunication* transport, const char* what);
    QCoro::Task<void> _awaitSearch(BaseCommunication* transport, const char* what);

    BmsModel& _bmsModel;
    CommunicationRegistry& _registry;
    PrivacyPreferences& _preferences;
    UserPermissions& _permissions;
    BluetoothAccess& _bluetooth;
    ScannedSerialConnector _scanned;

    PackConnectionOwner _packConnectionOwner;
    bool _automaticTesting = false;
    bool _initialized = false;
    QStringList _communicationTypes;
    std::optional<QString> _communicationType;
    std::optional<QString> _commSpeed;
    QStringList _commSpeeds;
    DeviceTableSnapshot _devices;
    bool _discovering = false;
    std::optional<DiscoveryFailure> _discoveryFailure;
    struct UnansweredConnect {
        QString key;
        QString channel;
        QString speed;
    };
    std::optional<UnansweredConnect> _unansweredConnect;
    bool _changing = false;
    bool _privacyStopRunning = false;
    QMetaObject::Connection _tableSubscription;
};
