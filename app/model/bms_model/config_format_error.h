#pragma once
// A configuration or configuration XML refused by the codec, with the reason as its
// message ("Incompatible board type", ...). Callers show their own text and keep their values.
#include <stdexcept>

class ConfigFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
