#pragma once
// What the privacy preferences need of crash diagnostics: switch them on or off. A failed
// switch-on reaches the caller. Wired by the composition root; none means not called.
#include <qcoro/qcorotask.h>

class DiagnosticsConsentSwitch {
public:
    virtual ~DiagnosticsConsentSwitch() = default;
    virtual QCoro::Task<void> setEnabled(bool enabled) = 0;
};
