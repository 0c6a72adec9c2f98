#pragma once
// The common decoration of text and drop-down fields: a label above, the hint inside, an
// icon at the field's start, and a compact height when dense.
#include <QIcon>
#include <QString>

class QWidget;

struct AppInputDecoration {
    QString label;
    QString hint;
    QIcon icon;
    bool dense = false;
};

// Decorates a QLineEdit or QComboBox (other widgets only get the label) and returns the
// widget to put into a layout: the field under its label, or the field itself without one.
QWidget* appInputDecoration(QWidget* field, const AppInputDecoration& decoration);
