#pragma once
// What the pack host needs of the device panel: the transports and their speeds, the
// selected transport and its device table, the active device, connect and disconnect, and
// the connection owner claim. The device panel's model implements it; the pack host sees
// nothing else of the panel, so the model layer never reaches up into a view model.
#include <functional>
#include <optional>

#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "model/bms_model/communication/device_table.h"

class BleCommunication;
class PackConnectionOwner;
class QObject;

class PackDeviceLink {
public:
    static inline const QString kBle = QStringLiteral("BLE");
    static inline const QString kCom = QStringLiteral("COM");
    static inline const QString kZwCan = QStringLiteral("ZW_CAN");
    static inline const QString kGcCan = QStringLiteral("GC_CAN");

    // The four transport keys, in the order the panel offers them.
    static const QStringList& transportKeys();
    // The speeds a transport can run at (none for "BLE"), and the one it starts with.
    static QStringList getCommSpeed(const QString& key);
    static std::optional<QString> defaultCommSpeed(const QString& key);

    virtual ~PackDeviceLink() = default;

    virtual const std::optional<QString>& communicationType() const = 0;
    virtual const std::optional<QString>& commSpeed() const = 0;
    // Takes effect at the next connect.
    virtual void setCommSpeed(std::optional<QString> speed) = 0;
    virtual const DeviceTableSnapshot& devices() const = 0;
    // The first entry that is connected or connecting, as a copy.
    virtual std::optional<DeviceInfo> activeDevice() const = 0;
    virtual bool discovering() const = 0;
    virtual void setDiscovering(bool discovering) = 0;
    // A transport switch, connect or disconnect runs.
    virtual bool changing() const = 0;
    virtual void setAutomaticTesting(bool on) = 0;
    virtual PackConnectionOwner& packConnectionOwner() = 0;

    // Offers the transports once the consent gate passes.
    virtual void init() = 0;
    virtual QCoro::Task<void> selectCommunicationType(QString key, std::optional<QString> packSessionId) = 0;
    virtual QCoro::Task<void> getDevicesListStart() = 0;
    // Connects the device, or disconnects it when it is live; "" disconnects the active device.
    virtual QCoro::Task<void> connectDeviceClicked(QString key, std::optional<QString> packSessionId) = 0;
    virtual QCoro::Task<void> stopDevicesStop() = 0;
    // The Bluetooth transport, or null.
    virtual BleCommunication* bleTransport() const = 0;
    // Calls the slot at every change of the state above, until the receiver goes.
    virtual QMetaObject::Connection onChanged(const QObject* receiver, std::function<void()> slot) = 0;
};
