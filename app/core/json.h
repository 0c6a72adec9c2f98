#pragma once
// One JSON type everywhere: ordered_json keeps key order and writes 25.0 as 25.0.
#include <nlohmann/json.hpp>

#include <QString>

using Json = nlohmann::ordered_json;

inline std::string toStd(const QString& text) { return text.toStdString(); }
inline QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// Parses text into JSON; returns a discarded value (is_discarded()) for text that is not JSON.
inline Json parseJsonOrDiscard(const QString& text)
{
    return Json::parse(text.toStdString(), nullptr, false);
}
