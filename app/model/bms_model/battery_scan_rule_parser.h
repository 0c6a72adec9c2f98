#pragma once
// Turns one scanned label text into one value by one rule. A rule starting with "js:" (any
// case) is a JavaScript script that sees the scanned text as `input` and gives its
// completion value; any other rule is an ECMAScript regular expression whose first group
// (or whole match) is the value. Stateless: one parser serves overlapping calls.
#include <chrono>
#include <functional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "model/bms_model/battery_scan_script_runner.h"

class BatteryScanRuleParser {
public:
    // (script, scanned text) -> the result text, or failure.
    using ScriptEvaluator = std::function<QCoro::Task<QString>(QString script, QString input)>;

    // The default evaluator: a fresh engine per call, stopped at the time limit.
    explicit BatteryScanRuleParser(std::chrono::milliseconds timeLimit = BatteryScanScriptRunner::kDefaultTimeLimit);
    explicit BatteryScanRuleParser(ScriptEvaluator evaluator,
                                   std::chrono::milliseconds timeLimit = BatteryScanScriptRunner::kDefaultTimeLimit);

    // The value, or BatteryScanRuleException; other failures of the evaluator pass through.
    QCoro::Task<QString> extract(QString rule, QString scanned) const;

    static bool isJavaScriptRule(const QString& rule);

private:
    BatteryScanScriptRunner _runner; // also the engine behind regular expressions
    ScriptEvaluator _evaluator;
};
