#include "core/background_work.h"

std::atomic<int> BackgroundWork::_pending{0};

int BackgroundWork::pending() { return _pending.load(); }

BackgroundWork::Scope::Scope() { _pending.fetch_add(1); }

BackgroundWork::Scope::~Scope() { release(); }

void BackgroundWork::Scope::release()
{
    if (_active) {
        _active = false;
        _pending.fetch_sub(1);
    }
}
