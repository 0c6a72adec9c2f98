/*
 * Reads the two guard words from the deployment settings at each call.
 */
#include "model/bms_model/protocol/action/guard_words.h"

#include "core/deployment_settings.h"

namespace {
std::uint16_t word(const char* key)
{
    // A missing setting gives 0, and a larger number keeps its low 16 bits: 0x12345 becomes
    // 0x2345.
    return static_cast<std::uint16_t>(DeploymentSettings::instance().integer(key).value_or(0) & 0xFFFF);
}
} // namespace

namespace guard_words {
std::uint16_t a() { return word(DeploymentSettings::kGuardWordA); }
std::uint16_t b() { return word(DeploymentSettings::kGuardWordB); }
} // namespace guard_words
