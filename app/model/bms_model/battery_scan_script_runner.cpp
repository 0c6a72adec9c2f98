#include "model/bms_model/battery_scan_script_runner.h"

#include <thread>

#include <QCoreApplication>

#include "core/async_one_shot.h"
#include "core/background_work.h"
#include "model/bms_model/battery_scan_rule_exception.h"
#include "model/bms_model/scan_rule_outcome.h"
#include "tools/app_library_path.h"

namespace {
constexpr qint64 kGraceMs = 2000;

// The library's entry point, or why it could not be loaded; resolved once, on first use
// from whichever worker comes first.
struct LoadedRunner {
    ScanRuleRunner run = nullptr;
    QString error;
};

const LoadedRunner& loadedRunner()
{
    static const LoadedRunner loaded = [] {
        QString why;
        LoadedRunner runner;
        runner.run = AppLibraryPath::entry<ScanRuleRunner>(QStringLiteral("scanscript.so"), kScanRuleRunnerName, why);
        if (!runner.run)
            runner.error = QStringLiteral("The scan rule engine could not be loaded: %1").arg(why);
        return runner;
    }();
    return loaded;
}

ScanRuleOutcome runGuarded(BatteryScanScriptRunner::Mode mode, const QString& rule, const QString& input,
                           std::chrono::milliseconds limit)
{
    const LoadedRunner& runner = loadedRunner();
    ScanRuleOutcome outcome;
    if (runner.run)
        runner.run(static_cast<int>(mode), rule, input, limit.count(), outcome);
    else
        outcome.text = runner.error;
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
    AsyncOneShot<ScanRuleOutcome> shot;
    const auto limit = _timeLimit;
    // Virtual-time tests wait for the worker before they move time on.
    auto scope = std::make_shared<BackgroundWork::Scope>();
    std::thread([shot, scope, mode, rule, input, limit]() mutable {
        ScanRuleOutcome outcome = runGuarded(mode, rule, input, limit);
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
    const std::optional<ScanRuleOutcome> outcome = co_await shot.wait(Millis(limit.count() + kGraceMs));
    if (!outcome || outcome->timedOut)
        throw BatteryScanRuleException(timeLimitMessage(limit));
    if (!outcome->ok)
        throw BatteryScanRuleException(outcome->text);
    co_return QString(outcome->text);
}
