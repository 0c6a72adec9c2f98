#include <gtest/gtest.h>

#include <stdexcept>

#include <QWidget>

#include "support/sync_await.h"
#include "tools/window_ctrl.h"

TEST(WindowCtrlFreeze, FreezesAndReleasesSizeAndMaximizing)
{
    QWidget window;
    window.setMinimumSize(400, 300);
    window.resize(900, 600);
    window.show();
    WindowCtrl::setMainWindow(&window);

    syncAwait(WindowCtrl::freezeSize());
    EXPECT_TRUE(WindowCtrl::isFrozen());
    EXPECT_EQ(window.minimumSize(), QSize(900, 600));
    EXPECT_EQ(window.maximumSize(), QSize(900, 600));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window.isVisible());

    syncAwait(WindowCtrl::unfreezeSize());
    EXPECT_FALSE(WindowCtrl::isFrozen());
    EXPECT_EQ(window.minimumSize(), QSize(400, 300));
    EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window.isVisible());
    WindowCtrl::setMainWindow(nullptr);
}

TEST(WindowCtrlFreeze, FailuresReachTheCaller)
{
    WindowCtrl::setMainWindow(nullptr);
    EXPECT_THROW(syncAwait(WindowCtrl::freezeSize()), std::runtime_error);
    EXPECT_THROW(syncAwait(WindowCtrl::unfreezeSize()), std::runtime_error);
}
