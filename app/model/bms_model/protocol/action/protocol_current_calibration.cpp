/*
 * Sends the current as four big-endian bytes and takes the arrival of an accepted reply as
 * confirmation.
 */
#include "model/bms_model/protocol/action/protocol_current_calibration.h"

#include "model/bms_model/protocol/action/request_reply.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<std::optional<bool>> ProtocolCurrentCalibration::bmsCommunicationOnce(std::optional<std::int32_t> arg)
{
    if (!arg)
        co_return false;
    Bytes payload;
    // The cast keeps the two's complement bits: -1000 goes out as FF FF FC 18.
    appendU32be(payload, static_cast<std::uint32_t>(*arg));
    const auto reply = co_await request_reply::data(*this, std::move(payload), commandCode());
    if (!reply)
        co_return std::nullopt;
    co_return true;
}
