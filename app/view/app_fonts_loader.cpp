#include "view/app_fonts_loader.h"

#include <fontconfig/fontconfig.h>

#include "view/app_fonts.h"

AppFontsLoader::AppFontsLoader() : _thread([this] { run(); }) {}

AppFontsLoader::~AppFontsLoader()
{
    release(false);
    wait();
}

void AppFontsLoader::run()
{
    // A failed read is the toolkit's to report: it asks fontconfig again and falls back.
    FcInit();
    {
        std::unique_lock lock(_mutex);
        _released.wait(lock, [this] { return _decided; });
        if (!_load)
            return;
    }
    // Registering fills the toolkit's list of fonts here, not at the first text.
    AppFonts::registerFiles();
}

void AppFontsLoader::release(bool load)
{
    {
        std::lock_guard lock(_mutex);
        if (_decided)
            return;
        _decided = true;
        _load = load;
    }
    _released.notify_one();
}

void AppFontsLoader::toolkitReady() { release(true); }

void AppFontsLoader::finish()
{
    release(true);
    wait();
    AppFonts::applyInterfaceFont();
}

void AppFontsLoader::wait()
{
    if (_thread.joinable())
        _thread.join();
}
