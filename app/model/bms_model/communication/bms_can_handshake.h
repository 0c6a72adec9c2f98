#pragma once
// The CAN link handshake: the host sends function 8 with data 01 every retry interval
// until a link-control frame from the BMS (node 3 to node 6) is read, the time-out
// passes or the caller gives up.
#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "model/bms_model/communication/base_communication.h"
#include "model/bms_model/communication/bms_can_frame.h"

using CanReceive = std::function<std::vector<BmsCanFrame>()>;
using CanSend = std::function<bool(const BmsCanFrame&)>;

// True when the BMS answered. Errors of send or receive end the handshake and reach the
// caller (the timers are withdrawn first).
QCoro::Task<bool> runBmsCanHandshake(CancelTest isCancelled, CanReceive receive, Millis retryInterval, CanSend send,
                                     Millis timeout);
