#pragma once
// An operation refused or failed because of the state it found ("Privacy settings are
// not ready", "Could not save privacy choice"). The message is the system's own text.
#include <stdexcept>

class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
