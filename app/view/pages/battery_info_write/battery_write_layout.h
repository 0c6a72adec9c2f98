#pragma once
// What the battery information write page's cards are built from: the order of the fields
// (the rules and the values alike), a column of widgets, a button of a theme role, and the
// grid of field cells in one, two or three columns by layout class.
#include <initializer_list>

#include <QList>

#include "model/bms_model/task/battery_info_write_field.h"
#include "view/responsive.h"

class QGridLayout;
class QLineEdit;
class QPushButton;
class QWidget;

class BatteryWriteLayout {
public:
    static const QList<BatteryInfoWriteField>& pageOrder();
    static QWidget* column(std::initializer_list<QWidget*> children, int spacing = 12);
    static QPushButton* button(const char* name, const char* role);
    // Sets the text unless it is already shown, which would move the cursor.
    static void setTextKeepingCursor(QLineEdit* edit, const QString& text);
    // The field's label above it and its accessible name.
    static void relabel(QLineEdit* edit, const QString& label);
    // Takes all the cells out of the grid and puts the shown ones back, in rows of the layout
    // class's columns.
    static void placeCells(QGridLayout* grid, const QList<QWidget*>& shown, const QList<QWidget*>& all,
                           ResponsiveLayout layout, Qt::Alignment alignment = {});
};
