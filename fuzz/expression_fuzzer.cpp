// The conversion expressions of configuration values (raw <-> shown, in the variable num).
// The first byte picks the mode: any text with any value, or a linear conversion as the
// limit files write them. Beyond "no crash": an expression gives a number or a
// ConversionError, never another exception, and the same number every time; a linear one
// gives exactly its value rounded half away from zero, and a scale and its inverse bring
// the raw value back.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "tools/data_conversion.h"

namespace {
std::optional<std::int64_t> evaluate(const QString& expression, std::int64_t raw)
{
    try {
        return DataConversion::mathExpressions(expression, raw);
    } catch (const ConversionError&) {
        return std::nullopt;
    }
}

void checkAnyText(FuzzedDataProvider& input)
{
    const std::int64_t raw = input.ConsumeIntegral<std::int64_t>();
    const QString expression = QString::fromStdString(input.ConsumeRemainingBytesAsString());
    const std::optional<std::int64_t> first = evaluate(expression, raw);
    fuzz::require(evaluate(expression, raw) == first, "an expression gives the same result every time");
}

void checkLinear(FuzzedDataProvider& input)
{
    // Values the limit files use: small factors and offsets, raw values of up to 32 bits.
    const std::int64_t raw = input.ConsumeIntegral<std::int32_t>();
    const std::int64_t factor = input.ConsumeIntegralInRange<std::int64_t>(1, 100000);
    const std::int64_t offset = input.ConsumeIntegralInRange<std::int64_t>(-100000, 100000);
    const QString f = QString::number(factor);
    const QString b = QString::number(offset);

    const auto up = evaluate(QStringLiteral("num*%1+%2").arg(f, b), raw);
    fuzz::require(up == raw * factor + offset, "a scale and offset is exact");
    const auto down = evaluate(QStringLiteral("(num-%1)/%2").arg(b, f), raw);
    fuzz::require(down == static_cast<std::int64_t>(std::round(double(raw - offset) / double(factor))),
                  "a division rounds half away from zero");
    // Shown from raw and back, as a limit file's pair does it.
    const auto shown = evaluate(QStringLiteral("num*%1").arg(f), raw);
    fuzz::require(shown && evaluate(QStringLiteral("num/%1").arg(f), *shown) == raw, "a scale's inverse restores it");
    fuzz::require(evaluate(QStringLiteral("num"), raw) == raw, "num alone is the value");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    try {
        if (input.ConsumeBool())
            checkLinear(input);
        else
            checkAnyText(input);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unexpected %s\n", e.what());
        fuzz::require(false, "an expression fails only with ConversionError");
    }
    return 0;
}
