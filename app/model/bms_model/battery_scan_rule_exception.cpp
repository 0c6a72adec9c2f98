#include "model/bms_model/battery_scan_rule_exception.h"

BatteryScanRuleException::BatteryScanRuleException(QString message)
    : std::runtime_error(message.toStdString()), _message(std::move(message))
{
}
