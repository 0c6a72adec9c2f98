#pragma once
// One value of a board's configuration memory: its names, its width in RAM, its bounds,
// how it is edited, and the value being edited (in shown form) with its input-error flag.
#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include "model/bms_model/config_type.h"

class ConfigItem {
public:
    // A combo box's labels with their raw values, in their stored order.
    using Choices = std::vector<std::pair<QString, qint64>>;

    QString name;
    std::optional<QString> englishName;
    int byteCount = 1; // 1, 2 or 4
    ConfigType configType = ConfigType::undefined;
    std::optional<qint64> data; // the shown value; none until one is set
    qint64 max = 0;             // bounds of the raw value
    qint64 min = 0;
    std::optional<Choices> conboBoxItems;
    std::optional<QString> numToDisplay; // raw -> shown, in the variable num
    std::optional<QString> displayToNum; // shown -> raw
    std::optional<QString> unit;
    bool hasError = false;

    // Whether shown and raw values differ: a line edit with a raw-to-shown expression.
    bool converts() const { return configType == ConfigType::lineEdit && numToDisplay.has_value(); }
    // Sets a label's value; a label already present keeps its place.
    static void putChoice(Choices& choices, const QString& label, qint64 value);

    // "ConfigItem{name: "...", englishName: ..., ..., hasError: false}" for developer output.
    QString toString() const;

    bool operator==(const ConfigItem&) const = default;
};
