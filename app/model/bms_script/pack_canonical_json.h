#pragma once
// The one text form in which run records are stored and fingerprinted: object members
// sorted by name in UTF-16 code-unit order at every depth, arrays in their order, no
// white space, UTF-8.
#include <string>

#include "core/json.h"

class PackCanonicalJson {
public:
    // Throws std::invalid_argument for a value JSON cannot hold (a string that is not
    // UTF-8, a number that is not finite).
    static std::string write(const Json& value);
};
