#include "model/bms_model/config_type.h"

QString configTypeName(ConfigType type)
{
    switch (type) {
    case ConfigType::lineEdit:
        return QStringLiteral("lineEdit");
    case ConfigType::comboBox:
        return QStringLiteral("comboBox");
    case ConfigType::undefined:
        break;
    }
    return QStringLiteral("undefined");
}

QString configTypeText(ConfigType type) { return QStringLiteral("ConfigType.") + configTypeName(type); }
