/*
 * Sorts events into colours by a single switch; an enumerator without a case of its own falls to
 * the default and shows in the danger colour.
 */
#include "view/pages/log/log_event_style.h"

AppColorToken logEventColor(LogEvent event)
{
    switch (event) {
    case LogEvent::chargeEffective:
    case LogEvent::dischargeEffective:
    case LogEvent::fullChargeCapacityUpdate:
    case LogEvent::shakeWakeUp:
        return AppColorToken::success;
    case LogEvent::unknown:
        return AppColorToken::muted;
    case LogEvent::humidityAlert:
    case LogEvent::dropAlert:
        return AppColorToken::warning;
    default:
        return AppColorToken::danger;
    }
}
