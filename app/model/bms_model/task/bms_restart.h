#pragma once
// Restart recovery for the commands that restart the BMS (reset, factory reset, and the
// reset that ends a configuration write). The whole procedure runs inside the transport's
// expected-reconnect scope, so the short loss of the device is not taken for a
// disconnection. A CAN BMS answers nothing after a restart until the link handshake is
// repeated, and may restart before it acknowledges the command.
#include <functional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "model/bms_model/communication/base_communication.h"
#include "model/bms_model/protocol/protocol_base.h"
#include "model/bms_model/task/task_failure.h"

// Sends the restart command once.
using BmsRestartSend = std::function<QCoro::Task<BmsRestartCommandResult>()>;

// True for the two CAN transports (neither serial nor Bluetooth).
bool isCanTransport(const BaseCommunication& communication);

namespace bms_restart {
constexpr int kSettleMs = 1000;    // wait after the command before anything else
constexpr int kHandshakeMs = 3000; // how long a CAN BMS may take to answer the handshake
// "Failed to restore BMS connection after restart" under "<key>.reconnect".
TaskFailure reconnectFailure(const QString& key, std::exception_ptr cause = nullptr);
} // namespace bms_restart

// Completes when the restart went through. Otherwise throws commandFailure (the command was
// not taken), the "<key>.reconnect" failure (a CAN link that could not be restored; the
// link is closed then), TaskCancelled (cancelled, or the device changed or went away
// meanwhile), or an error of send or the transport as it came. `cancelled` is the task
// reporter's cancellation test.
QCoro::Task<void> runBmsRestart(TaskFailure commandFailure, BaseCommunication& communication, QString key,
                                CancelTest cancelled, BmsRestartSend send);
