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
};
