#include "model/bms_model/communication/can_communication.h"

#include <exception>

#include <QLoggingCategory>

#include "model/bms_model/communication/bms_can_handshake.h"

Q_LOGGING_CATEGORY(lcCan, "quorvane.can", QtInfoMsg)

QCoro::Task<Bytes> CanCommunication::receiveData()
{
    if (!canReceive())
        co_return Bytes{};
    for (int read = 0; read < kReceiveReads; ++read) {
        // The adapter's own read waits for frames (10 ms); between reads the UI loop only gets
        // its turn, without a timer wake-up of its own.
        if (read > 0) {
            co_await sleepFor(Millis(0));
            if (!canReceive())
                co_return Bytes{};
        }
        // Read even with the reply complete: what the adapter holds belongs to this request.
        const std::size_t before = _rxFrames.size();
        readFrames(_rxFrames);
        for (std::size_t i = before; i < _rxFrames.size() && !_reply.complete(); ++i)
            _reply.add(_rxFrames[i]);
        if (_reply.complete())
            co_return Bytes(_reply.reply());
    }
    co_return Bytes{};
}

void CanCommunication::clearReceived()
{
    _rxFrames.clear();
    _reply.reset();
}

QCoro::Task<bool> CanCommunication::connentBms(DeviceInfo device, CancelTest isCancelled, Millis retryInterval,
                                               Millis timeout)
{
    const bool answered = co_await runBmsCanHandshake(
        isCancelled,
        [this] {
            _handshakeFrames.clear();
            readFrames(_handshakeFrames);
            return _handshakeFrames.toVector();
        },
        retryInterval,
        [this](const BmsCanFrame& frame) { return sendLinkFrame(frame); }, timeout);
    if (!answered || (isCancelled && isCancelled()))
        co_return false;
    auto record = table().find(device.id.value_or(QString()));
    if (!record)
        co_return false;
    setCurrentDevice(record);
    setEntryState(record, CommunicationState::connected);
    co_return true;
}

QCoro::Task<bool> CanCommunication::reconnectBms(CancelTest cancelled, Millis duration)
{
    const DeviceTable::Record device = currentDevice();
    if (!device || !adapterReady())
        co_return false;
    clearReceived();
    CancelTest stop = [this, device, cancelled] {
        if (cancelled && cancelled())
            return true;
        if (!consentGateAllows())
            return true;
        return currentDevice() != device || device->state != CommunicationState::connected;
    };
    co_return co_await connentBms(device->copy(), stop, kReconnectRetryInterval,
                                  std::chrono::duration_cast<Millis>(duration));
}

QCoro::Task<bool> CanCommunication::disconnect(DeviceInfo device)
{
    auto record = table().find(device.id.value_or(QString()));
    if (record)
        setEntryState(record, CommunicationState::disconnecting);
    const Millis settle = disconnectSettle();
    std::exception_ptr error;
    try {
        closeLink();
    } catch (...) {
        error = std::current_exception();
    }
    setCurrentDevice(nullptr);
    clearReceived();
    setEntryState(record, CommunicationState::disconnected);
    if (error)
        std::rethrow_exception(error);
    if (settle > Millis(0))
        co_await sleepFor(settle);
    qCInfo(lcCan).noquote() << typeName() + QStringLiteral(" disconnected");
    co_return true;
}
