// The web engine of the pack pages gets no clipboard of its own accord. It writes the X
// selection from every selection a page's user makes, and from one a page's script makes in
// a click handler, and the system clipboard from a script's copy in a click; no setting of
// the engine turns either off, and it offers no hook of its own. Its clipboard talks to Qt
// through these four QClipboard members only (all the engine's library imports of
// QClipboard, apart from supportsSelection; engine_clipboard_test reads the library's
// imports and fails on any other), on the UI thread. The dynamic linker binds the engine's
// calls to the program's own definitions, which come before Qt's: every call is handed on
// to Qt's, and so are the engine's while the user's own act permits them (the key or the
// menu entry that copies, cuts or pastes, the middle button that pastes the selection; see
// engine_clipboard_permit.h); the engine's other calls write nothing and read an empty
// clipboard. The engine's writes of the X selection are never handed on: it cannot say
// which selection is the user's and which a script's. This is the one seam below the
// engine and out of the page's reach: a definition in a library would come after Qt's
// wherever the program links Qt (the test programs do), and Qt's platform clipboard is the
// platform plugin's own.
//
// Linked into every program that may show a pack page; each exports these four symbols and
// the permit (see the CMakeLists that link it), since the engine's and the web view's
// libraries must find them.
#include <dlfcn.h>

#include <atomic>
#include <cstring>

#include <QClipboard>
#include <QMimeData>
#include <QString>

#include "engine_clipboard_permit.h"

namespace {
// Whether the call came from the engine's library (its clipboard class), by where it
// returns to.
bool calledByEngine(const void* returnAddress)
{
    Dl_info info;
    if (dladdr(returnAddress, &info) == 0 || info.dli_fname == nullptr)
        return false;
    const char* slash = std::strrchr(info.dli_fname, '/');
    const char* name = slash ? slash + 1 : info.dli_fname;
    static constexpr char kEngineLibrary[] = "libQt6WebEngineCore.so";
    return std::strncmp(name, kEngineLibrary, sizeof kEngineLibrary - 1) == 0;
}

// Qt's own definition of a member: the next one after the program's, or, where the program
// does not link Qt's GUI library (the host program loads it with the application), the one
// in that library, which is loaded by the time anyone calls.
template <typename Function>
Function qtDefinition(const char* symbol)
{
    void* found = dlsym(RTLD_NEXT, symbol);
    if (found == nullptr) {
        if (void* gui = dlopen("libQt6Gui.so.6", RTLD_LAZY | RTLD_NOLOAD))
            found = dlsym(gui, symbol);
    }
    return reinterpret_cast<Function>(found);
}

std::atomic<unsigned> g_permit{engine_clipboard::none};

// Whether the engine may use the clipboard of this mode, for a read or a write.
bool permitted(QClipboard::Mode mode, bool write)
{
    const unsigned permit = g_permit.load(std::memory_order_relaxed);
    switch (mode) {
    case QClipboard::Clipboard: return (permit & (write ? engine_clipboard::write : engine_clipboard::read)) != 0;
    case QClipboard::Selection: return !write && (permit & engine_clipboard::readSelection) != 0;
    default: return false;
    }
}

// What the engine reads: no data at all.
QMimeData* emptyData()
{
    static QMimeData* const empty = new QMimeData;
    return empty;
}
} // namespace

extern "C" void quorvaneEngineClipboardPermit(unsigned permit) { g_permit.store(permit, std::memory_order_relaxed); }

__attribute__((noinline)) void QClipboard::setMimeData(QMimeData* data, Mode mode)
{
    if (calledByEngine(__builtin_return_address(0)) && !permitted(mode, true)) {
        delete data; // the clipboard would own it
        return;
    }
    using Qt = void (*)(QClipboard*, QMimeData*, Mode);
    static const Qt qt = qtDefinition<Qt>("_ZN10QClipboard11setMimeDataEP9QMimeDataNS_4ModeE");
    qt(this, data, mode);
}

__attribute__((noinline)) void QClipboard::clear(Mode mode)
{
    if (calledByEngine(__builtin_return_address(0)) && !permitted(mode, true))
        return;
    using Qt = void (*)(QClipboard*, Mode);
    static const Qt qt = qtDefinition<Qt>("_ZN10QClipboard5clearENS_4ModeE");
    qt(this, mode);
}

__attribute__((noinline)) const QMimeData* QClipboard::mimeData(Mode mode) const
{
    if (calledByEngine(__builtin_return_address(0)) && !permitted(mode, false))
        return emptyData();
    using Qt = const QMimeData* (*)(const QClipboard*, Mode);
    static const Qt qt = qtDefinition<Qt>("_ZNK10QClipboard8mimeDataENS_4ModeE");
    return qt(this, mode);
}

__attribute__((noinline)) QString QClipboard::text(Mode mode) const
{
    if (calledByEngine(__builtin_return_address(0)) && !permitted(mode, false))
        return QString();
    using Qt = QString (*)(const QClipboard*, Mode);
    static const Qt qt = qtDefinition<Qt>("_ZNK10QClipboard4textENS_4ModeE");
    return qt(this, mode);
}
