#include "model/bms_model/protocol/action/protocol_current_calibration.h"

#include "model/bms_model/protocol/action/reply_body.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<std::optional<bool>> ProtocolCurrentCalibration::bmsCommunicationOnce(std::optional<std::int32_t> arg)
{
    if (!arg)
        co_return false;
    Bytes payload;
    appendU32be(payload, static_cast<std::uint32_t>(*arg));
    if (!co_await send(std::move(payload)))
        co_return std::nullopt;
    const Bytes body = co_await receiveData();
    if (!reply_body::hasCode(body, commandCode()))
        co_return std::nullopt;
    co_return true;
}
