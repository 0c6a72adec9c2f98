#include "view/fontconfig_warm_up.h"

#include <fontconfig/fontconfig.h>

FontconfigWarmUp::FontconfigWarmUp()
    // A failed read is the toolkit's to report: it asks fontconfig again and falls back.
    : _thread([] { FcInit(); })
{
}

FontconfigWarmUp::~FontconfigWarmUp()
{
    wait();
}

void FontconfigWarmUp::wait()
{
    if (_thread.joinable())
        _thread.join();
}
