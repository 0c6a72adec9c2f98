#pragma once
// The title bar follows the system's app theme: the per-user "AppsUseLightTheme" value.
#include <cstdint>
#include <optional>

namespace host {
// Dark title bar for 0, light for any other value; none (leave the bar alone) when the
// value could not be read.
inline std::optional<bool> darkTitleBarFor(std::optional<std::uint32_t> appsUseLightTheme)
{
    if (!appsUseLightTheme)
        return std::nullopt;
    return *appsUseLightTheme == 0;
}

// Reads the system value and applies it to a native top-level window; does nothing off
// Windows.
void applyTitleBarTheme(void* nativeWindow);
} // namespace host
