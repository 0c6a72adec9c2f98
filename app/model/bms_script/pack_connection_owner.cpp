#include "model/bms_script/pack_connection_owner.h"

void PackConnectionOwner::claim(const std::optional<QString>& sessionId)
{
    ++_generation;
    _packSessionId = sessionId;
}

void PackConnectionOwner::release(const QString& sessionId)
{
    if (_packSessionId && *_packSessionId == sessionId)
        _packSessionId.reset();
}
