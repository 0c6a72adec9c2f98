#pragma once
// A JSON list of texts, for the documents the loopback servers hold.
#include <initializer_list>

#include "core/json.h"

inline Json textList(std::initializer_list<const char*> items)
{
    Json list = Json::array();
    for (const char* item : items)
        list.push_back(item);
    return list;
}
