#pragma once
// How one configuration value is edited: not at all (an item the application cannot
// show), in a number field, or by picking one of its labelled choices.
#include <QString>

enum class ConfigType { undefined, lineEdit, comboBox };

// "undefined", "lineEdit", "comboBox".
QString configTypeName(ConfigType type);
// "ConfigType." followed by the name.
QString configTypeText(ConfigType type);
