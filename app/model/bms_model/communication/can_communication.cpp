#include "model/bms_model/communication/can_communication.h"

#include <exception>

#include <QLoggingCategory>

#include "model/bms_model/communication/bms_can_frame_tool.h"
#include "model/bms_model/communication/bms_can_handshake.h"

Q_LOGGING_CATEGORY(lcCan, "quorvane.can")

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
        std::vector<BmsCanFrame> frames = readFrames();
        _rxFrames.insert(_rxFrames.end(), std::make_move_iterator(frames.begin()),
                         std::make_move_iterator(frames.end()));
        Bytes reply = BmsCanFrameTool::canFrameToData(_rxFrames);
        if (!reply.empty())
            co_return reply;
    }
    co_return Bytes{};
}

QCoro::Task<bool> CanCommunication::connentBms(DeviceInfo device, CancelTest isCancelled, Millis retryInterval,
                                               Millis timeout)
{
    const bool answered = co_await runBmsCanHandshake(
        isCancelled, [this] { return readFrames(); }, retryInterval,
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
    _rxFrames.clear();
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
    _rxFrames.clear();
    setEntryState(record, CommunicationState::disconnected);
    if (error)
        std::rethrow_exception(error);
    if (settle > Millis(0))
        co_await sleepFor(settle);
    qCInfo(lcCan).noquote() << typeName() + QStringLiteral(" disconnected");
    co_return true;
}
