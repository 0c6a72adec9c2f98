#include "model/bms_model/battery_scan_rule_parser.h"

#include "model/bms_model/battery_scan_rule_exception.h"

namespace {
const QString kScriptPrefix = QStringLiteral("js:");
}

BatteryScanRuleParser::BatteryScanRuleParser(std::chrono::milliseconds timeLimit) : _runner(timeLimit)
{
    _evaluator = [runner = _runner](QString script, QString input) {
        return runner.evaluate(std::move(script), std::move(input));
    };
}

BatteryScanRuleParser::BatteryScanRuleParser(ScriptEvaluator evaluator, std::chrono::milliseconds timeLimit)
    : _runner(timeLimit), _evaluator(std::move(evaluator))
{
}

bool BatteryScanRuleParser::isJavaScriptRule(const QString& rule)
{
    return rule.left(3).toLower() == kScriptPrefix;
}

QCoro::Task<QString> BatteryScanRuleParser::extract(QString rule, QString scanned) const
{
    if (isJavaScriptRule(rule)) {
        QString script = rule.mid(3);
        if (script.isEmpty())
            throw BatteryScanRuleException(QStringLiteral("JavaScript rule is empty"));
        co_return co_await _evaluator(std::move(script), std::move(scanned));
    }
    co_return co_await _runner.match(std::move(rule), std::move(scanned));
}
