/*
 * Walks the value recursively and appends to a single string: arrays and objects are written by
 * hand, everything else by the JSON library. Equal values with differently ordered members
 * therefore give the same text.
 */
#include "model/bms_script/pack_canonical_json.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace {
std::string scalar(const Json& value)
{
    // The library would write such a number as null instead of failing.
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        throw std::invalid_argument("a number that is not finite");
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
}

void put(const Json& value, std::string& out)
{
    if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const Json& element : value) {
            if (!first)
                out += ',';
            first = false;
            put(element, out);
        }
        out += ']';
        return;
    }
    if (!value.is_object()) {
        out += scalar(value);
        return;
    }
    // QString compares UTF-16 code units; UTF-8 byte order differs above U+FFFF.
    std::vector<std::pair<QString, Json::const_iterator>> members;
    members.reserve(value.size());
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        members.emplace_back(QString::fromStdString(it.key()), it);
    // Example: U+1F600 starts with the unit D83D and so sorts before U+FF5E, whereas in UTF-8 byte
    // order it would come after it.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out += '{';
    bool first = true;
    for (const auto& [name, it] : members) {
        if (!first)
            out += ',';
        first = false;
        // Writes the original key, so one that is not valid UTF-8 fails here even though its
        // QString form could be sorted.
        out += scalar(Json(it.key()));
        out += ':';
        put(it.value(), out);
    }
    out += '}';
}
} // namespace

std::string PackCanonicalJson::write(const Json& value)
{
    std::string out;
    try {
        put(value, out);
    } catch (const Json::type_error& error) {
        // Gives callers a single exception type for both kinds of unwritable value.
        throw std::invalid_argument(error.what());
    }
    return out;
}
