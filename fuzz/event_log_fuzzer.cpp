// The event-log record decoder. Beyond "no crash": a record of eight or more bytes always
// decodes, with a valid time whose fields the JSON form keeps; fewer bytes are refused.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "model/bms_model/bms_log.h"
#include "model/bms_model/protocol/reply_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Bytes payload(data, data + size);
    try {
        const BmsLog log = BmsLog::fromPayload(payload);
        fuzz::require(size >= 8, "a short record is refused");
        fuzz::require(log.time.isValid(), "a decoded log time is a valid date");
        const std::string time = log.toJson()["time"].get<std::string>();
        fuzz::require(time == log.time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")).toStdString(),
                      "the JSON keeps the record's wall-clock fields");
        fuzz::require(log.time.time().minute() == 0 && log.time.time().second() == 0, "records are to the hour");
        fuzz::require(!log.value.isEmpty() && !log.location.isEmpty(), "value and location are always written");
    } catch (const ShortReplyError&) {
        fuzz::require(size < 8, "a whole record is never refused");
    }
    return 0;
}
