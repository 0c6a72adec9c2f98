/*
 * Sorts a window's width into one of three layout classes; a widget passed in stands for its whole
 * window, so its own width doesn't matter.
 */
#include "view/responsive.h"

#include <QWidget>

int gridSpacing(ResponsiveLayout layout) { return layout == ResponsiveLayout::mobile ? 10 : 14; }

ResponsiveLayout Responsive::layoutForWidth(int width)
{
    if (width < kTabletMinWidth)
        return ResponsiveLayout::mobile;
    if (width < kDesktopMinWidth)
        return ResponsiveLayout::tablet;
    return ResponsiveLayout::desktop;
}

ResponsiveLayout Responsive::layoutOf(const QWidget* context)
{
    // Without a context the desktop minimum of 1200 stands in, so the answer is desktop.
    const QWidget* window = context ? context->window() : nullptr;
    return layoutForWidth(window ? window->width() : kDesktopMinWidth);
}

bool Responsive::isMobile(const QWidget* context) { return layoutOf(context) == ResponsiveLayout::mobile; }

bool Responsive::isDesktop(const QWidget* context) { return layoutOf(context) == ResponsiveLayout::desktop; }
