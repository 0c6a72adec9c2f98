#pragma once
// Finds the texts a window shows in the other language: in English a text with Chinese
// characters, in Chinese a text of English words. Names and data pass: the language
// chooser's "中文", product and protocol names, units, acronyms, serials, versions and the
// values in fields. Seen are the texts of labels, buttons, field placeholders, combo boxes
// and pills; texts a widget paints itself, and states the window is not in, are not.
#include <QList>
#include <QString>

#include "core/json.h"

class QWidget;

namespace text_language {
struct ForeignText {
    QString object; // the widget's name, after the named widgets that hold it
    QString text;
};

// Every visible text below root (root included) that is not in the active language.
QList<ForeignText> foreignTexts(QWidget* root, bool chinese);
// Whether one text is in the other language, by the rules above.
bool isForeign(const QString& text, bool chinese);
Json toJson(const QList<ForeignText>& texts);
} // namespace text_language
