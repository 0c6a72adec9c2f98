#pragma once
// Input as a user gives it: mouse clicks and key presses made by the X server itself (the
// XTEST extension, from a connection of its own), which reach the program through the
// platform's whole path, as the user's do: the server, Qt's X platform, the window system
// queue and the blocking of windows by a modal one. Qt's own QTest events start further in.
// Loaded at run time: the test machine has the X libraries, not their development files
// (and Xlib's header defines names such as KeyPress and None, which Qt uses).
#include <dlfcn.h>

#include <QPoint>

class XTestInput {
public:
    XTestInput()
    {
        _x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        _xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!_x11 || !_xtst)
            return;
        _open = reinterpret_cast<decltype(_open)>(dlsym(_x11, "XOpenDisplay"));
        _close = reinterpret_cast<decltype(_close)>(dlsym(_x11, "XCloseDisplay"));
        _sync = reinterpret_cast<decltype(_sync)>(dlsym(_x11, "XSync"));
        _keycode = reinterpret_cast<decltype(_keycode)>(dlsym(_x11, "XKeysymToKeycode"));
        _motion = reinterpret_cast<decltype(_motion)>(dlsym(_xtst, "XTestFakeMotionEvent"));
        _button = reinterpret_cast<decltype(_button)>(dlsym(_xtst, "XTestFakeButtonEvent"));
        _key = reinterpret_cast<decltype(_key)>(dlsym(_xtst, "XTestFakeKeyEvent"));
        if (_open && _close && _sync && _keycode && _motion && _button && _key)
            _display = _open(nullptr);
    }
    ~XTestInput()
    {
        if (_display)
            _close(_display);
        if (_xtst)
            dlclose(_xtst);
        if (_x11)
            dlclose(_x11);
    }
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;

    bool available() const { return _display != nullptr; }
    // A left click at a point of the screen (global coordinates).
    void click(QPoint at)
    {
        _motion(_display, -1, at.x(), at.y(), 0);
        _button(_display, 1, 1, 0);
        _button(_display, 1, 0, 0);
        _sync(_display, 0);
    }
    // A press and release of the key of that keysym (a Latin-1 character's is its code).
    void press(unsigned long keysym)
    {
        const unsigned int code = _keycode(_display, keysym);
        _key(_display, code, 1, 0);
        _key(_display, code, 0, 0);
        _sync(_display, 0);
    }

private:
    // Xlib's types: a display is opaque, Bool an int, KeyCode a byte, KeySym an unsigned long.
    using Display = void;
    void* _x11 = nullptr;
    void* _xtst = nullptr;
    Display* _display = nullptr;
    Display* (*_open)(const char*) = nullptr;
    int (*_close)(Display*) = nullptr;
    int (*_sync)(Display*, int) = nullptr;
    unsigned char (*_keycode)(Display*, unsigned long) = nullptr;
    int (*_motion)(Display*, int, int, int, unsigned long) = nullptr;
    int (*_button)(Display*, unsigned int, int, unsigned long) = nullptr;
    int (*_key)(Display*, unsigned int, int, unsigned long) = nullptr;
};
