#pragma once
// What the web engine of the pack pages may do with the clipboard, on behalf of the user's
// own act in a pack view (see webview/pack_view_refusals.cpp). The program's clipboard
// members refuse the engine everything else (engine_clipboard_refusal.cpp). Each act
// replaces the one before; any other press of the user, and the view's loss of focus,
// leave none.
namespace engine_clipboard {
enum Permit : unsigned {
    none = 0,
    write = 1,         // the user's copy or cut: the system clipboard
    read = 2,          // the user's paste: the system clipboard
    readSelection = 4, // the user's middle button: the X selection
};
} // namespace engine_clipboard

// Defined by the programs that refuse the engine's clipboard (and exported to the libraries
// they load); absent elsewhere, where the engine's clipboard is Qt's.
extern "C" __attribute__((weak)) void quorvaneEngineClipboardPermit(unsigned permit);
