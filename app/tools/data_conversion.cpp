#include "tools/data_conversion.h"

#include <cmath>

#include "tools/app_library_path.h"
#include "tools/expression_engine_entry.h"

namespace {
// The library's entry point, or why it could not be loaded; resolved once, from whichever
// thread comes first, and the library stays loaded.
struct LoadedEvaluator {
    ExpressionEvaluator evaluate = nullptr;
    std::string error;
};

const LoadedEvaluator& loadedEvaluator()
{
    static const LoadedEvaluator loaded = [] {
        QString why;
        LoadedEvaluator evaluator;
        evaluator.evaluate =
            AppLibraryPath::entry<ExpressionEvaluator>(QStringLiteral("expression.so"), kExpressionEvaluatorName, why);
        if (!evaluator.evaluate)
            evaluator.error = "The expression engine could not be loaded: " + why.toStdString();
        return evaluator;
    }();
    return loaded;
}
} // namespace

std::int64_t DataConversion::mathExpressions(const QString& expression, std::int64_t raw)
{
    const LoadedEvaluator& engine = loadedEvaluator();
    if (!engine.evaluate)
        throw ConversionError(engine.error);
    double result = 0;
    // Malformed text (and an empty expression) counts as "no conversion".
    if (!engine.evaluate(expression.toStdString(), static_cast<double>(raw), result))
        return 0;
    if (!std::isfinite(result))
        throw ConversionError("conversion expression did not give a finite number");
    const double rounded = std::round(result); // halves away from zero
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0)
        throw ConversionError("conversion expression result is out of range");
    return static_cast<std::int64_t>(rounded);
}
