/*
 * Sends the check words of an image and maps the reply to a state and a progress number. A
 * one-byte reply carries just the check result, while the longer form also covers programming.
 */
#include "model/bms_model/protocol/action/protocol_flash_check.h"

#include "model/bms_model/communication/base_communication.h"
#include "model/bms_model/protocol/action/request_reply.h"
#include "model/bms_model/protocol/reply_reader.h"

CrcAndWriteState ProtocolFlashCheck::decode(const Bytes& payload)
{
    using E = CrcAndWriteStateEnum;
    const ReplyReader r(payload, "flash check reply");
    if (payload.size() == 1)
        return {r.u8(0) != 0 ? E::crcFailure : E::crcSuccess, 100};
    const std::uint8_t s = r.u8(0);
    const std::uint8_t p = r.u8(1);
    const std::uint8_t w = r.u8(2);
    // The second byte picks the phase and the first matters just in phase 1: 2, 1, 0 gives
    // crcRunning with 0, and 0, 2, 40 gives writeRunning with 40. Unlisted values end as timeouts.
    switch (p) {
    case 1:
        switch (s) {
        case 1:
            return {E::crcWaiting, 0};
        case 2:
            return {E::crcRunning, 0};
        case 3:
            return {E::crcSuccess, 0};
        case 4:
            return {E::crcFailure, 0};
        default:
            return {E::crcTimeout, 0};
        }
    case 2:
        return {E::writeRunning, w};
    case 3:
        return {E::writeSuccess, 100};
    case 4:
        return {E::writeFailure, 0};
    default:
        return {E::writeTimeout, 0};
    }
}

QCoro::Task<std::optional<CrcAndWriteState>> ProtocolFlashCheck::bmsCommunicationOnce(std::optional<DownloadData> arg)
{
    if (!arg)
        co_return std::nullopt;
    Bytes payload;
    // With an OTA channel two fixed bytes must precede the words.
    if (communication().hasOtaChannel()) {
        payload.push_back(0x00);
        payload.push_back(0x18);
    }
    for (std::uint32_t word : arg->flashCheckWords())
        appendU32be(payload, word);
    const auto data = co_await request_reply::data(*this, std::move(payload), kReplyCode, true);
    if (!data)
        co_return std::nullopt;
    co_return decode(*data);
}
