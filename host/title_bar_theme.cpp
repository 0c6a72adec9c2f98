#include "title_bar_theme.h"

#if !defined(_WIN32)
namespace host {
// Other desktops draw their own decorations after their own theme.
void applyTitleBarTheme(void*) {}
} // namespace host
#endif
