/*
 * Writes one block to flash and matches the echoed address, if there is one, against the address
 * sent.
 */
#include "model/bms_model/protocol/action/protocol_flash_write.h"

#include "model/bms_model/communication/base_communication.h"
#include "model/bms_model/protocol/action/request_reply.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<bool> ProtocolFlashWrite::bmsCommunicationOnce(std::optional<std::vector<qint64>> arg)
{
    // Address, length and at least one data byte are required.
    if (!arg || arg->size() < 3)
        co_return false;
    const auto address = static_cast<std::uint32_t>((*arg)[0]);
    Bytes payload;
    // For 0x8000, 2, 0xAA, 0xBB the payload is 00 02 00 00 80 00 AA BB; without an OTA channel the
    // first two bytes are left out.
    if (communication().hasOtaChannel())
        appendU16be(payload, static_cast<std::uint32_t>((*arg)[1]));
    appendU32be(payload, address);
    for (std::size_t i = 2; i < arg->size(); ++i)
        payload.push_back(static_cast<std::uint8_t>((*arg)[i] & 0xFF));
    const auto data = co_await request_reply::data(*this, std::move(payload), kReplyCode, true);
    if (!data)
        co_return false;
    if (data->empty())
        co_return true;
    co_return ReplyReader(*data, "flash write reply").u32be(0) == address;
}
