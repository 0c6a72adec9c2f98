#pragma once
// The pack host's file dialogs on QFileDialog, awaited without a nested event loop and
// shown over the window of the given widget (without one, over the window in front).
#include <QPointer>
#include <QWidget>

#include "model/bms_script/pack_file_dialog.h"

class QtPackFileDialog : public PackFileDialog {
public:
    explicit QtPackFileDialog(QWidget* context);

    QCoro::Task<std::optional<QString>> openPath(QStringList extensions) override;
    QCoro::Task<std::optional<QString>> savePath(QString suggestedName) override;

private:
    QPointer<QWidget> _context;
};
