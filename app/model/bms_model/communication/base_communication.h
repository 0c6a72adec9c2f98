#pragma once
// The contract every transport to a BMS fulfils: discovery into a published device
// table, connect/disconnect, one request frame out, reply bytes in, and CAN link recovery.
#include <functional>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "core/bytes.h"
#include "core/clock.h"
#include "model/bms_model/communication/device_table.h"

using CancelTest = std::function<bool()>;

class BaseCommunication : public QObject {
    Q_OBJECT
public:
    explicit BaseCommunication(QObject* parent = nullptr);
    ~BaseCommunication() override;

    // The class name, also the communication type text of records ("ComCommunication").
    virtual QString typeName() const = 0;

    virtual QCoro::Task<void> refreshDeviceList() = 0;
    virtual QCoro::Task<bool> connect(DeviceInfo device) = 0;
    virtual QCoro::Task<bool> disconnect(DeviceInfo device) = 0;
    // One complete request frame; the receive buffer is emptied first.
    virtual QCoro::Task<bool> sendData(Bytes frame) = 0;
    // Bytes to search for a reply frame.
    virtual QCoro::Task<Bytes> receiveData() = 0;
    // Re-establishes the CAN link after a BMS restart; false at once on other transports.
    virtual QCoro::Task<bool> reconnectBms(CancelTest cancelled, Millis duration);

    // True on the Bluetooth transport, whose firmware-transfer frames take their own
    // characteristics (sendDataOta fails there without them). Elsewhere such a frame
    // takes the normal channel.
    virtual bool hasOtaChannel() const { return false; }
    virtual QCoro::Task<bool> sendDataOta(Bytes frame) { return sendData(std::move(frame)); }
    // Bytes received on the firmware-transfer channel since the last such request.
    virtual Bytes otaReceiveData() const { return {}; }

    // Runs action while the expected-reconnect counter is raised; errors pass through.
    template<typename T>
    QCoro::Task<T> withExpectedReconnect(std::function<QCoro::Task<T>()> action)
    {
        raiseExpectedReconnect();
        try {
            if constexpr (std::is_void_v<T>) {
                co_await action();
                lowerExpectedReconnect();
                co_return;
            } else {
                T result = co_await action();
                lowerExpectedReconnect();
                co_return result;
            }
        } catch (...) {
            lowerExpectedReconnect();
            throw;
        }
    }

    // Sends a snapshot of the table to every listener.
    void publishDeviceList();
    void recordReceivedFrame() { ++_receivedFrameCount; }

    qint64 receivedFrameCount() const { return _receivedFrameCount; }
    int expectedReconnects() const { return _expectedReconnects; }
    bool reconnectExpected() const { return _reconnectExpected; }
    // The table's own record of the connected device, or null.
    DeviceTable::Record currentDevice() const { return _currentDevice; }
    const DeviceTable& deviceTable() const { return _deviceTable; }
    DeviceTableSnapshot deviceTableSnapshot() const { return _deviceTable.snapshot(); }

    // The consent gate that every connect asks first, handed in by whoever builds the
    // transport (preferences loaded and upload consent given); closed while none is set.
    bool consentGateAllows() const { return _consentGate && _consentGate(); }
    void setConsentGate(std::function<bool()> gate) { _consentGate = std::move(gate); }

Q_SIGNALS:
    // One complete table per publication; there is no memory of earlier ones.
    void deviceTablePublished(const DeviceTableSnapshot& table);
    // Only on changes of the value.
    void reconnectExpectedChanged(bool expected);

protected:
    void setCurrentDevice(DeviceTable::Record device) { _currentDevice = std::move(device); }
    // Sets the state of a table record (none: nothing to set) and publishes the table.
    void setEntryState(const DeviceTable::Record& record, CommunicationState state);
    DeviceTable& table() { return _deviceTable; }
    Bytes& receiveBuffer() { return _receiveBuffer; }
    const Bytes& receiveBuffer() const { return _receiveBuffer; }

private:
    void raiseExpectedReconnect();
    void lowerExpectedReconnect();
    void updateReconnectExpected();

    std::function<bool()> _consentGate;
    qint64 _receivedFrameCount = 0;
    int _expectedReconnects = 0;
    bool _reconnectExpected = false;
    DeviceTable::Record _currentDevice;
    Bytes _receiveBuffer;
    DeviceTable _deviceTable;
};
