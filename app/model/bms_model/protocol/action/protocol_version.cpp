/*
 * Sends an empty request and unpacks the reply by fixed positions: five required bytes, then a
 * feature byte and names that may be absent. Fields for absent parts stay as VersionData
 * initialises them.
 */
#include "model/bms_model/protocol/action/protocol_version.h"

#include "model/bms_model/protocol/action/reply_body.h"
#include "model/bms_model/protocol/action/request_reply.h"
#include "model/bms_model/protocol/reply_reader.h"

VersionData ProtocolVersion::decode(const Bytes& payload)
{
    const ReplyReader r(payload, "version reply");
    VersionData v;
    v.hardwareVersion = QString::number(r.u8(0)) + QLatin1Char('.') + QString::number(r.u8(1));
    v.firmwareVersion = QString::number(r.u8(2)) + QLatin1Char('.') + QString::number(r.u8(3));
    v.memoryMap = r.u8(4);
    if (payload.size() >= 6) {
        const std::uint8_t features = r.u8(5);
        // A feature byte of 0x05 reports GPS and battery information, but no GPRS.
        v.hasGps = features & 0x01;
        v.hasGprs = features & 0x02;
        v.hasBatteryInfo = features & 0x04;
    }
    if (payload.size() >= 7) {
        // Software name up to the first zero; every later non-zero byte is the hardware
        // name. Without any zero, all bytes are the hardware name.
        Bytes software, hardware;
        // The bytes "AB", 0, "C", 0, "D" give software "AB" and hardware "CD": later zeros are
        // dropped and do not separate names.
        bool seenZero = false;
        for (std::size_t i = 6; i < payload.size(); ++i) {
            if (payload[i] == 0)
                seenZero = true;
            else if (seenZero)
                hardware.push_back(payload[i]);
            else
                software.push_back(payload[i]);
        }
        if (!seenZero)
            std::swap(software, hardware);
        // Latin-1 has a character for each byte value, so a name cannot fail to decode as the
        // serial number's prefix can.
        v.softwareName = reply_body::latin1(software);
        v.hardwareName = reply_body::latin1(hardware);
    }
    return v;
}

QCoro::Task<std::optional<VersionData>> ProtocolVersion::bmsCommunicationOnce(std::optional<NoArg>)
{
    const auto data = co_await request_reply::data(*this, {}, commandCode());
    if (!data)
        co_return std::nullopt;
    co_return decode(*data);
}
