#pragma once
// A complete device context for a configuration upload.
#include "model/bms_model/bms_config_context.h"

inline BmsConfigContext testConfigContext()
{
    BmsConfigContext c;
    c.sessionId = QStringLiteral("1:0");
    c.model = QStringLiteral("ZW-TEST");
    c.serialNumber = QStringLiteral("ZWB-1234");
    c.boardType = 3;
    c.hardwareVersion = QStringLiteral("H1");
    c.softwareVersion = QStringLiteral("S2");
    return c;
}
