#pragma once
// The platform's file dialogs as the pack host uses them: the chosen path, or none when the
// user closes the dialog without one. Tests answer in its place.
#include <optional>

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

class PackFileDialog {
public:
    virtual ~PackFileDialog() = default;

    // One existing file; extensions without dots filter the list, none shows all files.
    virtual QCoro::Task<std::optional<QString>> openPath(QStringList extensions) = 0;
    // A pack file to write, offering suggestedName.
    virtual QCoro::Task<std::optional<QString>> savePath(QString suggestedName) = 0;
};
