#pragma once
// The first pack page of a session as the user meets it, for the start-up benchmark: the
// Scripts tab opened, "Example script" pressed, then the time until the example's page has
// reported ready, and the resident size then (this process alone, and with the web
// engine's helper processes). The grant must hold the script right (seedGuestGrant).
#include <qcoro/qcorotask.h>

#include "core/json.h"

QCoro::Task<Json> measureFirstPackPage();
