#pragma once
// The battery information write page's texts for what its model names: the fields and the
// failures of a write, in a catalogue's language.
#include <optional>

#include <QString>

#include "model/bms_model/task/battery_info_write_field.h"

class AppLocalizations;

class BatteryInfoWriteTexts {
public:
    static QString fieldLabel(BatteryInfoWriteField field, const AppLocalizations& l10n);
    // The failure's text by its code; an unknown code shows the message when there is one.
    static QString failureText(const std::optional<QString>& code, const std::optional<QString>& message,
                               const AppLocalizations& l10n);
};
