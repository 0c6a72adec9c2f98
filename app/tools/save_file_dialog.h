#pragma once
// The platform's save dialog, awaited without a nested event loop: the chosen path, or
// none when the user cancels or the context goes away.
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

class QWidget;

class SaveFileDialog {
public:
    // Offers suggestedName in the context window's last folder (the documents folder at
    // first); any file type may be chosen.
    static QCoro::Task<std::optional<QString>> choose(QWidget* context, QString title, QString suggestedName);
};
