#include "tools/data_conversion.h"

#include <cmath>
#include <limits>

#include <muParser.h>

std::int64_t DataConversion::mathExpressions(const QString& expression, std::int64_t raw)
{
    double result = 0;
    try {
        mu::Parser parser;
        double num = static_cast<double>(raw);
        parser.DefineVar(_T("num"), &num);
        // The optimiser folds "(num-b)/a" into num*(1/a)-b/a, whose rounding error moves an
        // exact half below it ((-2147483647+29101)/12 gave -178954545, not -178954546).
        parser.EnableOptimizer(false);
        parser.SetExpr(expression.toStdString());
        result = parser.Eval();
    } catch (const mu::Parser::exception_type&) {
        // Malformed text (and an empty expression) counts as "no conversion".
        return 0;
    }
    if (!std::isfinite(result))
        throw ConversionError("conversion expression did not give a finite number");
    const double rounded = std::round(result); // halves away from zero
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0)
        throw ConversionError("conversion expression result is out of range");
    return static_cast<std::int64_t>(rounded);
}
