#pragma once
// A reply whose bytes cannot be what the command defines (a text that is not valid UTF-8,
// for example): an error of the action, like a short reply, not a failure value.
#include <stdexcept>

class ReplyFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
