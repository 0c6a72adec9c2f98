#pragma once
// What the two CAN transports share: the list of CAN frames received since the last
// request, the reply assembled from them as they arrive, the link handshake on connect, the disconnect and the
// link recovery after a BMS restart. The adapters differ only in how single frames move and
// how the adapter closes.
#include <vector>

#include "model/bms_model/communication/base_communication.h"
#include "model/bms_model/communication/bms_can_frame.h"
#include "model/bms_model/communication/bms_can_reply_assembler.h"
#include "model/bms_model/communication/can_frame_list.h"

class CanCommunication : public BaseCommunication {
    Q_OBJECT
public:
    static constexpr Millis kConnectRetryInterval{10};
    static constexpr Millis kConnectTimeout{1000};
    static constexpr Millis kReconnectRetryInterval{100};
    static constexpr int kReceiveReads = 10;

    using BaseCommunication::BaseCommunication;

    // Bytes of the first complete reply among the frames read: up to 10 reads, each waiting
    // in the adapter for frames, with the UI loop's turn between them.
    QCoro::Task<Bytes> receiveData() override;
    QCoro::Task<bool> reconnectBms(CancelTest cancelled, Millis duration) override;
    // The entry reads disconnecting, the adapter's part runs (closeLink), then the entry
    // reads disconnected and nothing is current; a failure of closeLink is rethrown after
    // that, else the adapter's settling time is waited out.
    QCoro::Task<bool> disconnect(DeviceInfo device) override;

    // Runs the handshake over this adapter; on success (and when isCancelled does not say
    // stop) the device's entry becomes connected and the current device.
    QCoro::Task<bool> connentBms(DeviceInfo device, CancelTest isCancelled = {},
                                 Millis retryInterval = kConnectRetryInterval, Millis timeout = kConnectTimeout);

    const CanFrameList& rxFrames() const { return _rxFrames; }

protected:
    // One frame to the adapter (the handshake's send); true when it went out.
    virtual bool sendLinkFrame(const BmsCanFrame& frame) = 0;
    // One read from the adapter, its frames appended to the list; possibly none.
    virtual void readFrames(CanFrameList& into) = 0;
    // The adapter can take frames now (open endpoints, a loaded library).
    virtual bool adapterReady() const = 0;
    // receiveData may read the adapter now.
    virtual bool canReceive() const = 0;
    // The disconnect's adapter part: the BMS told that the link ends, the adapter closed.
    virtual void closeLink() = 0;
    // How long a closed adapter needs before it may be opened again.
    virtual Millis disconnectSettle() const { return Millis(0); }

    // A new request: the frames and the reply of the last one are forgotten.
    void clearReceived();

private:
    CanFrameList _rxFrames;
    BmsCanReplyAssembler _reply;
    CanFrameList _handshakeFrames;
};
