#pragma once
// The entry point of the expression library (data/expression.so), which the conversions
// load the first time they evaluate an expression: linking muparser into the application
// loaded it, and the OpenMP runtime it starts, at every start.
#include <string>

// Evaluates expression in the variable num (muparser's grammar, its optimiser off): true
// with the value in result, false for text that does not parse.
using ExpressionEvaluator = bool (*)(const std::string& expression, double num, double& result);
inline constexpr const char* kExpressionEvaluatorName = "quorvaneEvaluateExpression";
