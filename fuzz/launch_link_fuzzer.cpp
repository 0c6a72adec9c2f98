// The two ways a link reaches the program from outside: the deep link's text and the
// message a later launch hands to the running instance. Beyond "no crash": an accepted
// link always names a serial that is neither empty nor padded, and a message that decodes
// encodes back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "deep_link/app_launch_link.h"
#include "deep_link/single_instance_protocol.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    if (const auto link = AppLaunchLink::tryParse(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())))) {
        const QString serial = link->serial().value();
        fuzz::require(!serial.isEmpty(), "an accepted link names a serial");
        fuzz::require(serial == serial.trimmed(), "the serial is trimmed");
    }

    const auto expected = single_instance::expectedMessageSize(bytes);
    const auto arguments = single_instance::decodeMessage(bytes);
    if (arguments) {
        fuzz::require(expected && *expected == bytes.size(), "a decoded message has its announced size");
        fuzz::require(single_instance::encodeMessage(*arguments) == bytes, "a decoded message encodes back unchanged");
    }
    if (expected)
        fuzz::require(*expected <= single_instance::kHeaderSize + single_instance::kMaxPayload, "no oversized message");
    return 0;
}
