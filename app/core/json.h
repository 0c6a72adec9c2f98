#pragma once
// One JSON type everywhere: ordered_json keeps key order and writes 25.0 as 25.0.
#include <string_view>

#include <nlohmann/json.hpp>

#include <QString>

using Json = nlohmann::ordered_json;

inline std::string toStd(const QString& text) { return text.toStdString(); }
inline QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// Parses text into JSON; returns a discarded value (is_discarded()) for text that is not JSON.
// Every reader of outside JSON comes here: it takes time linear in the text, where
// Json::parse takes time quadratic in an object's number of keys (a minute for 2 MiB).
Json parseJsonOrDiscard(std::string_view text);
inline Json parseJsonOrDiscard(const QString& text)
{
    const std::string utf8 = text.toStdString();
    return parseJsonOrDiscard(std::string_view(utf8));
}
