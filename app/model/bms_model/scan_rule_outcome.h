#pragma once
// One run of a scan rule, across the entry point of the scan-rule library (scanscript.so
// beside app.so). The JavaScript engine (Qt Qml) lives there and is loaded on the first
// run, so the application starts without it.
#include <QString>

struct ScanRuleOutcome {
    bool ok = false;
    bool timedOut = false;
    QString text;
};

// Runs the rule (a BatteryScanScriptRunner::Mode) on the input within limitMs and fills in
// the outcome; the call returns when the rule ends or has been stopped.
extern "C" {
using ScanRuleRunner = void (*)(int mode, const QString& rule, const QString& input, qint64 limitMs,
                                ScanRuleOutcome& outcome);
}
inline constexpr const char* kScanRuleRunnerName = "quorvaneRunScanRule";
