#pragma once
// A configuration or configuration XML refused by the codec, with the reason as its
// message ("Incompatible board type", ...). Callers show their own text and keep their values.
#include <stdexcept>

#include <QString>

class ConfigFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // Where the XML reader stopped in a file that is not well-formed, 0 otherwise.
    qint64 line = 0;
    qint64 column = 0;
    QString parserReason;
    // Elements nested too deep: the element at line, column.
    QString tooDeepElement;

    // An entry whose value is no whole number that fits: the field's name as the file gives
    // it, the line of the value, the value and what is wrong with it. The field and the line
    // are also set for an entry refused otherwise (out of range, twice, not an entry).
    enum class ValueFault { none, notANumber, fraction, tooLarge };
    ValueFault valueFault = ValueFault::none;
    QString field;
    qint64 valueLine = 0;
    QString value;
};
