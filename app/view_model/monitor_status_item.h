#pragma once
// One flag of the BMS status word as the monitor shows it.
#include <QString>

// The groups of the status list, in the order the page shows them.
enum class MonitorStatusKind { mos, error, warning };

struct MonitorStatusItem {
    QString label;
    int active = 0;  // the flag's bit in the latest status word
    MonitorStatusKind kind = MonitorStatusKind::warning;

    bool isActive() const { return active == 1; }
    bool operator==(const MonitorStatusItem&) const = default;
};
