#include "core/json_tree_builder.h"

JsonTreeBuilder::Outcome JsonTreeBuilder::parse(std::string_view text)
{
    _root = Json();
    _hasRoot = false;
    _open.clear();
    _overflow = false;
    if (Json::sax_parse(text.begin(), text.end(), this))
        return Outcome::parsed;
    return _overflow ? Outcome::numberOverflow : Outcome::malformed;
}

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
    const auto [slot, fresh] = top.keys.try_emplace(_key, members.size());
    if (!fresh) {
        members[slot->second].second = std::move(value);
        return &members[slot->second].second;
    }
    members.emplace_back(std::move(_key), std::move(value));
    return &members.back().second;
}

bool JsonTreeBuilder::start_object(std::size_t)
{
    Json* object = place(Json::object());
    if (object)
        _open.push_back({object, {}});
    return object != nullptr;
}

bool JsonTreeBuilder::key(std::string& value)
{
    _key = std::move(value);
    return true;
}

bool JsonTreeBuilder::end_object()
{
    _open.pop_back();
    return true;
}

bool JsonTreeBuilder::start_array(std::size_t)
{
    Json* array = place(Json::array());
    if (array)
        _open.push_back({array, {}});
    return array != nullptr;
}

bool JsonTreeBuilder::end_array()
{
    _open.pop_back();
    return true;
}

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
