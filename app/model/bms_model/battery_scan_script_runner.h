#pragma once
// Runs one scan rule in a fresh JavaScript engine on a worker thread, so that a rule that
// takes long leaves the window responsive, and stops it at a time limit: a watchdog
// interrupts the engine and the rule fails with a BatteryScanRuleException saying so.
// Nothing survives from one run to the next.
#include <chrono>

#include <QString>
#include <qcoro/qcorotask.h>

class BatteryScanScriptRunner {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{2000};

    explicit BatteryScanScriptRunner(std::chrono::milliseconds timeLimit = kDefaultTimeLimit);

    // The completion value of the script as text, with the scanned text as the global
    // string `input`. Fails with the error's text (and its stack, when the engine gives one).
    QCoro::Task<QString> evaluate(QString script, QString input) const;
    // The first match of the pattern in the text, by the engine's own regular expressions
    // (ECMAScript, no flags): group 1 when it took part with a non-empty text, else the
    // whole match. Fails with the compiler's message or "No match".
    QCoro::Task<QString> match(QString pattern, QString input) const;

    std::chrono::milliseconds timeLimit() const { return _timeLimit; }
    // The message of a rule stopped at the limit.
    static QString timeLimitMessage(std::chrono::milliseconds limit);

    enum class Mode { script, regularExpression };

private:
    QCoro::Task<QString> run(Mode mode, QString rule, QString input) const;

    std::chrono::milliseconds _timeLimit;
};
