#include "tools/save_file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

#include "core/async_one_shot.h"
#include "tools/focus_return.h"

QCoro::Task<std::optional<QString>> SaveFileDialog::choose(QWidget* context, QString title, QString suggestedName)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    QPointer<QFileDialog> dialog = new QFileDialog(context ? context->window() : nullptr, title, folder);
    dialog->setObjectName(QStringLiteral("saveFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(suggestedName);
    AsyncOneShot<std::optional<QString>> chosen;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [chosen, d = dialog.data()](int result) mutable {
        const QStringList files = d->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            chosen.resolve(files.first());
        else
            chosen.resolve(std::nullopt);
    });
    QObject::connect(dialog, &QObject::destroyed, [chosen]() mutable { chosen.resolve(std::nullopt); });
    FocusReturn focus;
    dialog->open();
    const std::optional<std::optional<QString>> answer = co_await chosen.wait();
    focus.restore();
    if (!answer)
        co_return std::nullopt;
    co_return std::optional<QString>(*answer);
}
