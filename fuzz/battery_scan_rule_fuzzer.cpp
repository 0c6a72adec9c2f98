// The battery scan rules: a rule the user typed (a regular expression, or "js:" and a
// script) applied to a scanned label text, each in a fresh engine with a time limit. Beyond
// "no crash": a rule fails only with a BatteryScanRuleException that has a text; a
// regular expression gives only a part of the scanned text; and no rule runs much past
// the time limit.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include <QElapsedTimer>
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "model/bms_model/battery_scan_rule_exception.h"
#include "model/bms_model/battery_scan_rule_parser.h"
#include "support/sync_await.h"

namespace {
// Short, so that a rule that never ends costs the run little.
constexpr std::chrono::milliseconds kLimit{300};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    static const BatteryScanRuleParser parser(kLimit);
    FuzzedDataProvider input(data, size);
    const QString rule = QString::fromStdString(input.ConsumeRandomLengthString(4096));
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QString scanned = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    QElapsedTimer took;
    took.start();
    try {
        const QString value = syncAwait(parser.extract(rule, scanned));
        if (!BatteryScanRuleParser::isJavaScriptRule(rule))
            fuzz::require(scanned.contains(value), "a regular expression gives a part of the scanned text");
    } catch (const BatteryScanRuleException& e) {
        fuzz::require(!QString::fromUtf8(e.what()).isEmpty(), "a failed rule says why");
    }
    // The limit, the grace the wait gives the matcher, and room for a loaded machine.
    fuzz::require(took.elapsed() < 5000, "no rule runs much past the time limit");
    return 0;
}
