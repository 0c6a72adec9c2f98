/*
 * Checks the widths where the layout changes and the grid spacing of each layout, then that a
 * widget is classified by its window's current width.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "view/responsive.h"

TEST(Responsive, WidthClassesAndGridSpacing)
{
    struct Case {
        int width;
        ResponsiveLayout layout;
    };
    // Both sides of each limit: 699 is the last mobile width, 1200 the first desktop one.
    const Case cases[] = {
        {0, ResponsiveLayout::mobile},     {699, ResponsiveLayout::mobile},   {700, ResponsiveLayout::tablet},
        {1199, ResponsiveLayout::tablet},  {1200, ResponsiveLayout::desktop}, {3840, ResponsiveLayout::desktop},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Responsive::layoutForWidth(c.width), c.layout) << c.width;
    EXPECT_EQ(gridSpacing(ResponsiveLayout::mobile), 10);
    EXPECT_EQ(gridSpacing(ResponsiveLayout::tablet), 14);
    EXPECT_EQ(gridSpacing(ResponsiveLayout::desktop), 14);
}

TEST(Responsive, ClassifiesByTheWindowNotTheWidget)
{
    QWidget window;
    window.resize(699, 500);
    auto* child = new QWidget(&window);
    child->resize(100, 100);
    EXPECT_TRUE(Responsive::isMobile(child));
    // The child stays 100 wide, which alone would be mobile, so only the window's width can give
    // desktop here.
    window.resize(1200, 500);
    EXPECT_TRUE(Responsive::isDesktop(child));
    EXPECT_FALSE(Responsive::isMobile(child));
    window.resize(900, 500);
    EXPECT_EQ(Responsive::layoutOf(child), ResponsiveLayout::tablet);
}
