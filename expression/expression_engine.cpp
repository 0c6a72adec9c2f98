/*
 * Evaluates a muParser expression in the single variable num, behind an exported function with an
 * unmangled name.
 */
#include <type_traits>

#include <muParser.h>

#include "tools/expression_engine_entry.h"

#if defined(_WIN32)
#define QUORVANE_EXPRESSION_EXPORT __declspec(dllexport)
#else
#define QUORVANE_EXPRESSION_EXPORT __attribute__((visibility("default")))
#endif

extern "C" QUORVANE_EXPRESSION_EXPORT bool quorvaneEvaluateExpression(const std::string& expression, double num,
                                                                       double& result)
{
    // Stops the build if the signature and ExpressionEvaluator drift apart; the unmangled name
    // carries no parameter types.
    static_assert(std::is_same_v<decltype(&quorvaneEvaluateExpression), ExpressionEvaluator>);
    try {
        mu::Parser parser;
        parser.DefineVar(_T("num"), &num);
        // The optimiser folds "(num-b)/a" into num*(1/a)-b/a, whose rounding error moves an
        // exact half below it ((-2147483647+29101)/12 gave -178954545, not -178954546).
        parser.EnableOptimizer(false);
        parser.SetExpr(expression);
        // Syntax and evaluation errors both throw before the assignment, leaving result as it was.
        result = parser.Eval();
        return true;
    } catch (const mu::Parser::exception_type&) {
        return false;
    }
}
