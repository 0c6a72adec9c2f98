#pragma once
// The colour that marks an event in the log list.
#include "model/bms_model/log_event.h"
#include "view/app_theme_context.h"

// success for the good news (effective charge or discharge, capacity update, shake
// wake-up), muted for an unknown event, warning for humidity and drop alerts, danger for
// every protection and fault.
AppColorToken logEventColor(LogEvent event);
