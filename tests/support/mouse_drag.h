#pragma once
// A drag with the left button held, in steps, as a user selects text.
#include <QPoint>
#include <QTest>
#include <QWidget>

inline void dragMouse(QWidget* widget, QPoint from, QPoint to, int steps = 20)
{
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    for (int step = 1; step <= steps; ++step)
        QTest::mouseMove(widget, from + (to - from) * step / steps);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}
