#pragma once
// Tab walks a part of the window in reading order: the order its layouts place their items
// (a grid row by row, each row from its start; a box layout in its direction), a sub-layout
// where it sits, and widgets outside any layout after the laid-out ones in the order they
// were made. Qt's own order is the order widgets joined the window, so a control made or
// moved into place later (a card's inputs given after its button, cards placed into a grid
// once the permissions are known) would otherwise be reached out of place.
#include <QList>

class QWidget;

class AppTabOrder {
public:
    // The controls that take Tab under root, in reading order. A control is a leaf: the
    // parts of a compound control (a spin box's field) are its own.
    static QList<QWidget*> readingOrder(QWidget* root);
    // Puts the focus chain of those controls in that order.
    static void followReading(QWidget* root);
};
