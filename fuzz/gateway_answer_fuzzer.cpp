// The telemetry gateway's answer to the firmware-update query. Beyond "no crash": an
// answer is either refused with the gateway's error or gives a status, and an available
// update always has a version, a ticket and a positive expiry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json.h"
#include "fuzz_support.h"
#include "thingsboard/gateway_client.h"
#include "thingsboard/gateway_exception.h"
#include "thingsboard/gateway_ota_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Json answer = parseJsonOrDiscard(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (answer.is_discarded() || !answer.is_object())
        return 0; // the client reads such an answer as an empty object
    try {
        const GatewayOtaStatus status = GatewayClient::otaStatusFrom(answer);
        if (status.available) {
            fuzz::require(status.version && !status.version->isEmpty() && *status.version == status.version->trimmed(),
                          "an available update has a version");
            fuzz::require(status.ticket && !status.ticket->isEmpty(), "and a ticket");
            fuzz::require(status.expiresAt && status.expiresAt->isValid(), "and a valid expiry");
        }
    } catch (const GatewayException&) {
    }
    return 0;
}
