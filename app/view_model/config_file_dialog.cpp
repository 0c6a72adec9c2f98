#include "view_model/config_file_dialog.h"

#include <QFileDialog>
#include <QPointer>

#include "core/async_one_shot.h"
#include "tools/focus_return.h"

namespace {
QCoro::Task<std::optional<QString>> run(QFileDialog* dialog)
{
    AsyncOneShot<QString> chosen;
    QObject context;
    QObject::connect(dialog, &QFileDialog::fileSelected, &context, [chosen](const QString& path) mutable {
        chosen.resolve(path);
    });
    QObject::connect(dialog, &QDialog::rejected, &context, [chosen]() mutable { chosen.resolve(QString()); });
    QObject::connect(dialog, &QObject::destroyed, &context, [chosen]() mutable { chosen.resolve(QString()); });
    QPointer<QFileDialog> guard(dialog);
    FocusReturn focus;
    dialog->open();
    const std::optional<QString> path = co_await chosen.wait();
    focus.restore();
    if (guard)
        guard->deleteLater();
    if (!path || path->isEmpty())
        co_return std::nullopt;
    co_return *path;
}

QFileDialog* makeDialog(QWidget* context, const QString& title)
{
    auto* dialog = new QFileDialog(context ? context->window() : nullptr, title);
    dialog->setObjectName(QStringLiteral("configFileDialog"));
    dialog->setNameFilter(QStringLiteral("xml (*.xml)"));
    dialog->setDefaultSuffix(QStringLiteral("xml"));
    return dialog;
}
} // namespace

QCoro::Task<std::optional<QString>> ConfigFileDialog::openPath(QWidget* context, QString title)
{
    QFileDialog* dialog = makeDialog(context, title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    co_return co_await run(dialog);
}

QCoro::Task<std::optional<QString>> ConfigFileDialog::savePath(QWidget* context, QString title, QString suggestedName)
{
    QFileDialog* dialog = makeDialog(context, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(suggestedName);
    co_return co_await run(dialog);
}
