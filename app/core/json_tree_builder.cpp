/*
 * Builds a JSON tree from the parser's events, within limits on depth and on the number of values.
 * _open is the path of containers from the root to the one being filled: open and close push and
 * pop it, and place puts a value into its last entry. Containers beyond the depth limit are
 * counted but not stored, so the rest of the text is still parsed.
 */
#include "core/json_tree_builder.h"

#include <algorithm>

JsonTreeBuilder::Outcome JsonTreeBuilder::parse(std::string_view text)
{
    _root = Json();
    _hasRoot = false;
    _open.clear();
    _overflow = false;
    _values = 0;
    _tooMany = false;
    _skipped = 0;
    _tooDeep = false;
    _rootKey.clear();
    _tooDeepMembers.clear();
    // A handler that returns false stops the parser without a parse_error call, so the flags tell
    // the reasons apart. Text that nests too deep and then breaks off is malformed, not tooDeep.
    if (!Json::sax_parse(text.begin(), text.end(), this))
        return _tooMany ? Outcome::tooManyValues : _overflow ? Outcome::numberOverflow : Outcome::malformed;
    if (!_tooDeep)
        return Outcome::parsed;
    if (_root.is_object())
        for (const std::string& key : _tooDeepMembers)
            _root.erase(key);
    return Outcome::tooDeep;
}

// The returned pointer stays valid while its container is open, since the parent gets no further
// item until then.
Json* JsonTreeBuilder::place(Json value)
{
    if (_open.empty()) {
        if (_hasRoot)
            return nullptr;
        _hasRoot = true;
        _root = std::move(value);
        return &_root;
    }
    Open& top = _open.back();
    if (top.value->is_array()) {
        auto& items = top.value->get_ref<Json::array_t&>();
        items.push_back(std::move(value));
        return &items.back();
    }
    // The ordered object is a vector of pairs underneath; appending to it directly skips
    // the library's linear key search.
    auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(
        top.value->get_ref<Json::object_t&>());
    // The index is the place a new key will get: 2 for the third. In {"a":1,"b":2,"a":3} the
    // second "a" finds 0, so a stays first and becomes 3.
    const auto [slot, fresh] = top.keys.try_emplace(_key, members.size());
    if (!fresh) {
        members[slot->second].second = std::move(value);
        return &members[slot->second].second;
    }
    members.emplace_back(std::move(_key), std::move(value));
    return &members.back().second;
}

bool JsonTreeBuilder::counted()
{
    if (++_values <= _maxValues)
        return true;
    _tooMany = true;
    return false;
}

bool JsonTreeBuilder::open(Json container)
{
    if (!counted())
        return false;
    if (_skipped > 0 || _open.size() >= kMaxDepth) {
        // Below the limit only the levels are counted: the parser itself keeps no stack
        // of its own that grows with them beyond a bit per level.
        if (_skipped++ == 0) {
            _tooDeep = true;
            if (_root.is_object()
                && std::find(_tooDeepMembers.begin(), _tooDeepMembers.end(), _rootKey) == _tooDeepMembers.end())
                _tooDeepMembers.push_back(_rootKey);
        }
        return true;
    }
    Json* placed = place(std::move(container));
    if (placed)
        _open.push_back({placed, {}});
    return placed != nullptr;
}

bool JsonTreeBuilder::close()
{
    // Skipped levels unwind first: two containers beyond the limit take _skipped to 2, and their
    // ends bring it back to 0 before a later end pops _open.
    if (_skipped > 0)
        --_skipped;
    else
        _open.pop_back();
    return true;
}

bool JsonTreeBuilder::start_object(std::size_t) { return open(Json::object()); }

bool JsonTreeBuilder::key(std::string& value)
{
    if (_skipped > 0)
        return true;
    if (_open.size() == 1)
        _rootKey = value;
    _key = std::move(value);
    return true;
}

bool JsonTreeBuilder::end_object() { return close(); }

bool JsonTreeBuilder::start_array(std::size_t) { return open(Json::array()); }

bool JsonTreeBuilder::end_array() { return close(); }

// Text that nests too deep is discarded whole here, though the builder still holds a partial tree.
Json parseJsonOrDiscard(std::string_view text)
{
    JsonTreeBuilder builder;
    if (builder.parse(text) != JsonTreeBuilder::Outcome::parsed)
        return Json(Json::value_t::discarded);
    return std::move(builder.tree());
}

bool JsonTreeBuilder::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error)
{
    // 406: a number literal beyond the range of a double (1e999).
    _overflow = error.id == 406;
    return false;
}
