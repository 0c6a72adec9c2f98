#pragma once
// A wait that gave up because its time limit passed first. Callers that report time-outs
// in their own words ("TIMEOUT") tell it apart from other failures by this type.
#include <stdexcept>

class TimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
