// The JavaScript engine that runs the scan rules, in a library of its own so the application
// starts without Qt Qml (see model/bms_model/scan_rule_outcome.h).
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <QJSEngine>
#include <QJSValue>

#include "model/bms_model/battery_scan_script_runner.h"
#include "model/bms_model/scan_rule_outcome.h"

namespace {
// Runs the script as a global script (indirect eval) and reports a thrown value of any
// kind, also one that is not an Error object.
const char* const kScriptHarness = R"((function (source) {
    try {
        return { ok: true, value: (0, eval)(source) };
    } catch (e) {
        var text = String(e);
        if (e !== null && typeof e === "object" && typeof e.stack === "string" && e.stack.length > 0)
            text += "\n" + e.stack;
        return { ok: false, error: text };
    }
}))";

// The pattern is compiled without flags: case-sensitive, not multi-line, the dot stops at
// line terminators, no Unicode mode.
const char* const kMatchHarness = R"((function (pattern, input) {
    var re;
    try {
        re = new RegExp(pattern);
    } catch (e) {
        return { ok: false, error: (e !== null && typeof e === "object" && "message" in e) ? String(e.message) : String(e) };
    }
    var m = re.exec(input);
    if (m === null)
        return { ok: false, error: "No match" };
    var group = m.length > 1 ? m[1] : undefined;
    return { ok: true, value: (typeof group === "string" && group.length > 0) ? group : m[0] };
}))";

// What the worker and its watchdog share.
struct Run {
    std::mutex mutex;
    std::condition_variable finishedChanged;
    QJSEngine* engine = nullptr;
    bool finished = false;
    bool interrupted = false;
};

QString completionText(const QJSValue& value)
{
    if (value.isUndefined() || value.isNull())
        return QStringLiteral("null");
    return value.toString();
}

ScanRuleOutcome evaluateIn(QJSEngine& engine, BatteryScanScriptRunner::Mode mode, const QString& rule, const QString& input)
{
    ScanRuleOutcome outcome;
    QJSValue result;
    if (mode == BatteryScanScriptRunner::Mode::script) {
        // The scanned text as it is: a string value, never spliced into source code.
        engine.globalObject().setProperty(QStringLiteral("input"), QJSValue(input));
        const QJSValue harness = engine.evaluate(QString::fromLatin1(kScriptHarness));
        result = harness.call({QJSValue(rule)});
    } else {
        const QJSValue harness = engine.evaluate(QString::fromLatin1(kMatchHarness));
        result = harness.call({QJSValue(rule), QJSValue(input)});
    }
    if (result.isError()) { // only an interruption gets past the harness
        outcome.text = result.toString();
        return outcome;
    }
    outcome.ok = result.property(QStringLiteral("ok")).toBool();
    if (outcome.ok) {
        const QJSValue value = result.property(QStringLiteral("value"));
        // A value's own toString may run for ever too; the watchdog still covers it.
        outcome.text = mode == BatteryScanScriptRunner::Mode::script ? completionText(value) : value.toString();
    } else {
        outcome.text = result.property(QStringLiteral("error")).toString();
    }
    return outcome;
}
} // namespace

// A fresh engine for the one run, stopped by a watchdog at the limit.
extern "C" Q_DECL_EXPORT void quorvaneRunScanRule(int runMode, const QString& rule, const QString& input, qint64 limitMs,
                                                  ScanRuleOutcome& result)
{
    const auto mode = static_cast<BatteryScanScriptRunner::Mode>(runMode);
    const std::chrono::milliseconds limit(limitMs);
    auto run = std::make_shared<Run>();
    std::thread watchdog([run, limit] {
        std::unique_lock lock(run->mutex);
        if (!run->finishedChanged.wait_for(lock, limit, [&] { return run->finished; })) {
            run->interrupted = true;
            if (run->engine)
                run->engine->setInterrupted(true); // safe from any thread
        }
    });
    ScanRuleOutcome outcome;
    {
        QJSEngine engine;
        {
            std::lock_guard lock(run->mutex);
            run->engine = &engine;
            if (run->interrupted) // the limit passed while the engine was being made
                engine.setInterrupted(true);
        }
        outcome = evaluateIn(engine, mode, rule, input);
        std::lock_guard lock(run->mutex);
        run->engine = nullptr;
        run->finished = true;
        outcome.timedOut = run->interrupted;
    }
    run->finishedChanged.notify_all();
    watchdog.join();
    result = std::move(outcome);
}
