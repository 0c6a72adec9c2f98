#pragma once
// The layout classes by window width that every screen lays itself out by.
class QWidget;

enum class ResponsiveLayout { mobile, tablet, desktop };

// The gap between grid cells: 10 on mobile, 14 otherwise.
int gridSpacing(ResponsiveLayout layout);

class Responsive {
public:
    static constexpr int kTabletMinWidth = 700;
    static constexpr int kDesktopMinWidth = 1200;

    // Below 700 mobile, below 1200 tablet, otherwise desktop.
    static ResponsiveLayout layoutForWidth(int width);
    // The layout class of the context's window.
    static ResponsiveLayout layoutOf(const QWidget* context);
    static bool isMobile(const QWidget* context);
    static bool isDesktop(const QWidget* context);
};
