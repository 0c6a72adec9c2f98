#pragma once
// Builds an ordered JSON tree from nlohmann's SAX events in time linear in the text (the
// reader behind parseJsonOrDiscard). The library's own builder looks every key up in its
// ordered object, which takes minutes for a 1 MiB record of 100,000 keys; here each open
// object keeps a hash index of its keys (a repeated key keeps its first place and takes
// the last value, as the library does). Values nest at most kMaxDepth deep: what is done
// with a tree later (copies, dumps, comparisons) recurses once per level. A builder may be
// given a number of values past which it stops reading: what a tree costs is about twenty
// times its text when it is all small values, and outside text may be that.
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"

class JsonTreeBuilder {
public:
    enum class Outcome { parsed, malformed, numberOverflow, tooDeep, tooManyValues };

    // Far beyond any text of ours: a pack's JSON nests at most 64 deep, with a few levels of
    // message or record around it.
    static constexpr std::size_t kMaxDepth = 100;

    // Past maxValues values (every one counts, those too deep as well) the parse stops with
    // tooManyValues, and tree() holds what was read so far.
    explicit JsonTreeBuilder(std::size_t maxValues = std::numeric_limits<std::size_t>::max()) : _maxValues(maxValues) {}

    // Parses the whole text. After a number overflow, tree() holds the values read before it.
    // A text whose values nest deeper than kMaxDepth is read to its end without them: then
    // tree() holds the root object without its members that do (tooDeepMembers()), or
    // nothing to use when the root is no object.
    Outcome parse(std::string_view text);
    Json& tree() { return _root; }
    const std::vector<std::string>& tooDeepMembers() const { return _tooDeepMembers; }

    // nlohmann's SAX interface.
    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return add(Json(value)); }
    bool string(std::string& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t);
    bool key(std::string& value);
    bool end_object();
    bool start_array(std::size_t);
    bool end_array();
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error);

private:
    struct Open {
        Json* value;
        std::unordered_map<std::string, std::size_t> keys;
    };

    Json* place(Json value);
    bool add(Json value) { return counted() && (_skipped > 0 || place(std::move(value)) != nullptr); }
    bool counted();
    bool open(Json container);
    bool close();

    const std::size_t _maxValues;
    std::size_t _values = 0;
    bool _tooMany = false;
    Json _root;
    bool _hasRoot = false;
    std::vector<Open> _open;
    std::string _key;
    bool _overflow = false;
    // The levels open below the limit, counted only; the root member they belong to.
    std::size_t _skipped = 0;
    bool _tooDeep = false;
    std::string _rootKey;
    std::vector<std::string> _tooDeepMembers;
};
