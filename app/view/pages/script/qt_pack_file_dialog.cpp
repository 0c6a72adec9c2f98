#include "view/pages/script/qt_pack_file_dialog.h"

#include <QApplication>
#include <QFileDialog>

#include "core/async_one_shot.h"
#include "tools/window_ctrl.h"

namespace {

// The window the dialog belongs to: the context's, else the one in front, else the main one.
QWidget* ownerWindow(const QPointer<QWidget>& context)
{
    if (context)
        return context->window();
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return WindowCtrl::mainWindow();
}

QCoro::Task<std::optional<QString>> choose(QFileDialog* dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    AsyncOneShot<std::optional<QString>> chosen;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [chosen, dialog](int result) mutable {
        const QStringList files = dialog->selectedFiles();
        chosen.resolve(result == QDialog::Accepted && !files.isEmpty() ? std::optional(files.first()) : std::nullopt);
    });
    QObject::connect(dialog, &QObject::destroyed, [chosen]() mutable { chosen.resolve(std::nullopt); });
    dialog->open();
    const std::optional<std::optional<QString>> answer = co_await chosen.wait();
    if (!answer || !*answer || (*answer)->isEmpty())
        co_return std::nullopt;
    co_return QString(**answer);
}

} // namespace

QtPackFileDialog::QtPackFileDialog(QWidget* context)
    : _context(context)
{
}

QCoro::Task<std::optional<QString>> QtPackFileDialog::openPath(QStringList extensions)
{
    auto* dialog = new QFileDialog(ownerWindow(_context));
    dialog->setObjectName(QStringLiteral("packOpenDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    if (!extensions.isEmpty()) {
        for (QString& extension : extensions)
            extension.prepend(QStringLiteral("*."));
        dialog->setNameFilter(extensions.join(QLatin1Char(' ')));
    }
    co_return co_await choose(dialog);
}

QCoro::Task<std::optional<QString>> QtPackFileDialog::savePath(QString suggestedName)
{
    auto* dialog = new QFileDialog(ownerWindow(_context));
    dialog->setObjectName(QStringLiteral("packSaveDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("BMS Pack JavaScript (*.js)"));
    dialog->selectFile(suggestedName);
    co_return co_await choose(dialog);
}
