#pragma once
// What the user reads for a failed firmware check or download. The gateway client and the
// release service keep their messages as they raise them (peers and logs rely on those); a
// message of the program's own is shown in the active language, picked by its code, and a
// message that came from a peer's answer is shown as it came.
#include <QString>

class FirmwareFailureText {
public:
    static QString shown(const QString& code, int status, const QString& message);
};
