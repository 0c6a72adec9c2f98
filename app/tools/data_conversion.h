#pragma once
#include <cstdint>
#include <stdexcept>

#include <QString>

// Raised when an expression evaluates to something that is not a finite number in the
// 64-bit integer range (division by zero, for example).
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Conversion of configuration values between raw and shown form by an expression in the
// one variable num. The grammar is muparser's: + - * / ^, unary minus, parentheses,
// sin cos tan asin acos atan sinh cosh tanh asinh acosh atanh, log2 log10, log and ln
// (both natural), exp sqrt sign rint abs, min max sum avg, comparisons and "?:".
class DataConversion {
public:
    // Evaluates expression with num bound to raw and rounds halves away from zero.
    // An expression that does not parse gives 0; a non-finite or out-of-range result
    // throws ConversionError.
    static std::int64_t mathExpressions(const QString& expression, std::int64_t raw);
};
