// The test times of a pack's run records ("startedAt", "finishedAt"). Beyond "no crash" and
// no signed overflow (UBSan ends the run at one): a time that is read lies inside a script
// Date's range, and its UTC form reads back as the same instant.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "model/bms_script/pack_timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<qint64> micros = PackTimestamp::parseMicros(text);
    if (!micros)
        return 0;
    constexpr qint64 kMaxMicros = 100000000LL * 86400 * 1000000;
    fuzz::require(*micros >= -kMaxMicros && *micros <= kMaxMicros, "a time read lies in a script Date's range");
    const QString utc = PackTimestamp::formatUtc(*micros);
    fuzz::require(PackTimestamp::parseMicros(utc) == micros, "the UTC form reads back as the same instant");
    fuzz::require(PackTimestamp::toMillis(*micros) <= *micros / 1000, "milliseconds are cut, never rounded up");
    return 0;
}
