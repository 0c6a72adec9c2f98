/*
 * Sends four zero bytes and guard word A, and takes a reply with the command's own code as
 * success; the result is true or nullopt, never false.
 */
#include "model/bms_model/protocol/action/protocol_save_calibration.h"

#include "model/bms_model/protocol/action/guard_words.h"
#include "model/bms_model/protocol/action/request_reply.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<std::optional<bool>> ProtocolSaveCalibration::bmsCommunicationOnce(std::optional<NoArg>)
{
    Bytes payload(4, 0);
    appendU16be(payload, guard_words::a());
    const auto reply = co_await request_reply::data(*this, std::move(payload), commandCode());
    if (!reply)
        co_return std::nullopt;
    co_return true;
}
