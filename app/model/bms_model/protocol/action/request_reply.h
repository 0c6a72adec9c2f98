#pragma once
// One request and its reply, for the actions that fail alike whether the frame could not be
// sent or the reply they wait for did not come.
#include <cstdint>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/bytes.h"

class ProtocolBase;

namespace request_reply {

// Sends payload and waits for the reply: its data part when the reply carries replyCode,
// none otherwise. isOta as in ProtocolBase::send.
QCoro::Task<std::optional<Bytes>> data(ProtocolBase& action, Bytes payload, std::uint8_t replyCode, bool isOta = false);

// Sends payload and waits for the reply: protocolResponsePayload of it for the command's
// own code (exactly the declared length, at most 512 bytes), none otherwise.
QCoro::Task<std::optional<Bytes>> responsePayload(ProtocolBase& action, Bytes payload);

} // namespace request_reply
