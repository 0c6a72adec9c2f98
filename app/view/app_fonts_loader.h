#pragma once
// The interface fonts, loaded on a thread of their own while the start goes on. fontconfig
// reads the system's font configuration and cache at its first use, and the toolkit lists
// every font of the system at the first text: together a third of a start, all of it in
// front of the first frame. Made before the toolkit, the loader reads the configuration
// while the toolkit connects to the display; once the toolkit is up (toolkitReady()) it
// registers the font folder and fills the toolkit's font database (whose functions may be
// called from any thread), while the start goes on with the single-instance check, the
// preferences and the theme.
// finish() waits for it and makes the interface font the application's, before the first
// widget lays out text.
#include <condition_variable>
#include <mutex>
#include <thread>

class AppFontsLoader {
public:
    AppFontsLoader();
    // A loader not told that the toolkit is up only reads the configuration.
    ~AppFontsLoader();
    AppFontsLoader(const AppFontsLoader&) = delete;
    AppFontsLoader& operator=(const AppFontsLoader&) = delete;

    // The application object exists: the fonts can register.
    void toolkitReady();
    // On the GUI thread, before the first text is laid out.
    void finish();
    // Waits for the thread without touching the application font: before the application
    // object goes, when the start ends before its window.
    void wait();

private:
    void run();
    void release(bool load);

    std::mutex _mutex;
    std::condition_variable _released;
    bool _decided = false;
    bool _load = false;
    std::thread _thread;
};
