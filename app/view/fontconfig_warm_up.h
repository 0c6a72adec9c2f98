#pragma once
// The first use of fontconfig reads the system's font configuration and font cache: a fifth
// of a start, and all of it in front of the first text the window lays out. Made before the
// toolkit, this reads them on a thread of its own while the toolkit connects to the display;
// the interface fonts wait for it (wait()) before they register. The toolkit later finds
// the configuration loaded and uses it.
#include <thread>

class FontconfigWarmUp {
public:
    FontconfigWarmUp();
    ~FontconfigWarmUp();
    FontconfigWarmUp(const FontconfigWarmUp&) = delete;
    FontconfigWarmUp& operator=(const FontconfigWarmUp&) = delete;

    // Returns once the configuration is read (at once after the first call).
    void wait();

private:
    std::thread _thread;
};
