/*
 * Builds a state's text by using its enumeration value as the index into a table of names.
 */
#include "model/bms_model/protocol/action/crc_and_write_state.h"

QString crcAndWriteStateEnumText(CrcAndWriteStateEnum state)
{
    // Must follow the declaration order: writeRunning has the value 8 and takes names[8].
    static const char* const names[] = {"timeOut",      "crcTimeout",   "crcWaiting", "crcRunning",
                                        "crcSuccess",   "crcFailure",   "writeTimeout", "writeWaiting",
                                        "writeRunning", "writeSuccess", "writeFailure"};
    return QStringLiteral("CrcAndWriteStateEnum.") + QLatin1String(names[static_cast<int>(state)]);
}
