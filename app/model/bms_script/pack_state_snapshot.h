#pragma once
// The state a pack page exports: its persistent state object, the revision it had and the
// schema version of that state, if the page named one.
#include <optional>

#include <QtGlobal>

#include "core/json.h"

struct PackStateSnapshot {
    Json state = Json::object();
    qint64 revision = 0;
    std::optional<qint64> stateSchemaVersion;
};
