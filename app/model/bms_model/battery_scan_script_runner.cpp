#include "model/bms_model/battery_scan_script_runner.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>

#include "core/async_one_shot.h"
#include "core/background_work.h"
#include "model/bms_model/battery_scan_rule_exception.h"

namespace {
constexpr qint64 kGraceMs = 2000;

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

struct Outcome {
    bool ok = false;
    bool timedOut = false;
    QString text;
};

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

Outcome evaluateIn(QJSEngine& engine, BatteryScanScriptRunner::Mode mode, const QString& rule, const QString& input)
{
    Outcome outcome;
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

Outcome runGuarded(BatteryScanScriptRunner::Mode mode, const QString& rule, const QString& input,
                   std::chrono::milliseconds limit)
{
    auto run = std::make_shared<Run>();
    std::thread watchdog([run, limit] {
        std::unique_lock lock(run->mutex);
        if (!run->finishedChanged.wait_for(lock, limit, [&] { return run->finished; })) {
            run->interrupted = true;
            if (run->engine)
                run->engine->setInterrupted(true); // safe from any thread
        }
    });
    Outcome outcome;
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
    return outcome;
}
} // namespace

BatteryScanScriptRunner::BatteryScanScriptRunner(std::chrono::milliseconds timeLimit) : _timeLimit(timeLimit) {}

QString BatteryScanScriptRunner::timeLimitMessage(std::chrono::milliseconds limit)
{
    return QStringLiteral("Rule stopped: it ran longer than the time limit of %1 ms").arg(limit.count());
}

QCoro::Task<QString> BatteryScanScriptRunner::evaluate(QString script, QString input) const
{
    co_return co_await run(Mode::script, std::move(script), std::move(input));
}

QCoro::Task<QString> BatteryScanScriptRunner::match(QString pattern, QString input) const
{
    co_return co_await run(Mode::regularExpression, std::move(pattern), std::move(input));
}

QCoro::Task<QString> BatteryScanScriptRunner::run(Mode mode, QString rule, QString input) const
{
    AsyncOneShot<Outcome> shot;
    const auto limit = _timeLimit;
    // Virtual-time tests wait for the worker before they move time on.
    auto scope = std::make_shared<BackgroundWork::Scope>();
    std::thread([shot, scope, mode, rule, input, limit]() mutable {
        Outcome outcome = runGuarded(mode, rule, input, limit);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [shot = std::move(shot), scope = std::move(scope), outcome = std::move(outcome)]() mutable {
                scope->release();
                shot.resolve(std::move(outcome));
            },
            Qt::QueuedConnection);
    }).detach();
    // The watchdog stops the script; the engine's regular-expression matcher checks for
    // the interruption less often, so the wait itself gives up a little later as well.
    const std::optional<Outcome> outcome = co_await shot.wait(Millis(limit.count() + kGraceMs));
    if (!outcome || outcome->timedOut)
        throw BatteryScanRuleException(timeLimitMessage(limit));
    if (!outcome->ok)
        throw BatteryScanRuleException(outcome->text);
    co_return QString(outcome->text);
}
