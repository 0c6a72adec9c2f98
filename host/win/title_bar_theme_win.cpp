// Windows: the registry value decides whether the desktop window manager draws a dark
// title bar.
#if defined(_WIN32)
#include <windows.h>
#include <dwmapi.h>

#include "../title_bar_theme.h"

namespace host {

namespace {
// A value of another type counts as a failure too, because the flag accepts a DWORD only, so the
// caller never sees half-read data.
std::optional<std::uint32_t> readAppsUseLightTheme()
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}
} // namespace

void applyTitleBarTheme(void* nativeWindow)
{
    const auto dark = darkTitleBarFor(readAppsUseLightTheme());
    if (!dark || !nativeWindow)
        return;
    // The window manager reads a four-byte BOOL here; a one-byte C++ bool would not match the size
    // it expects.
    const BOOL useDark = *dark ? TRUE : FALSE;
    constexpr DWORD kUseImmersiveDarkMode = 20;
    // The result is ignored: where the attribute is not supported, the title bar keeps its look.
    DwmSetWindowAttribute(static_cast<HWND>(nativeWindow), kUseImmersiveDarkMode, &useDark, sizeof(useDark));
}

} // namespace host
#endif
