#pragma once
// The layout of one board's configuration memory: where it starts, its byte order and its
// items, which lie back to back in list order. The items also carry the values edited.
#include <vector>

#include <QString>

#include "model/bms_model/config_item.h"

enum class ConfigByteOrder { big, little };

class BmsConfig {
public:
    int startAddress = 0;
    int memeryType = 0; // the board type; 0: not initialised
    ConfigByteOrder endian = ConfigByteOrder::big;
    std::vector<ConfigItem> configList;
    int configByteCount = 0; // sum of the items' byteCount

    bool isEmpty() const { return configList.empty(); }

    // "BmsConfig{startAddress: 0, memeryType: 0, endian: BIG_ENDIAN, configByteCount: 0,
    // configList: [...]}" for developer output.
    QString toString() const;

    bool operator==(const BmsConfig&) const = default;
};
