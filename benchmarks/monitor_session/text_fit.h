#pragma once
// Finds the texts a window shows cut off: a label whose text neither fits its width nor
// wraps onto the lines its height holds, a button or an empty field's placeholder wider than
// its box, an elided label that loses words, and any of these that a parent clips in a
// direction in which nothing scrolls. A widget that shows a text (a label, a button, a field
// with its value, a combo box, a spin box) counts as cut ("clipped") as soon as the widgets
// holding it cut any of its box, not only its text. A text cut with an ellipsis whose tooltip holds it
// whole counts as shown. Texts a widget paints itself (charts, gauges) are not
// seen; neither are states the window is not in.
#include <QList>
#include <QString>

#include "core/json.h"

class QWidget;

namespace text_fit {
struct CutText {
    QString object;  // the widget's name, after the named widgets that hold it
    QString text;
    QString why;     // "width", "height", "clipped" or "elided"
    int width = 0;   // the box the text has
    int height = 0;
    int neededWidth = 0;
    int neededHeight = 0;
};

// The widget after the two nearest named widgets that hold it: "privacyControls/card/QLabel".
QString widgetPath(const QWidget* w);
// Every cut text of the visible widgets below root (root included).
QList<CutText> cutTexts(QWidget* root);
Json toJson(const CutText& cut);
Json toJson(const QList<CutText>& cuts);
} // namespace text_fit
