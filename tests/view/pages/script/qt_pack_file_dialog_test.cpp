/*
 * Checks which file dialogs the open and save calls put on screen and what they give when
 * rejected. Each half starts a task, finds the dialog by its object name, reads its settings,
 * rejects it and only then waits for the task, which can't end while its dialog is open.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QWidget>

#include "support/sync_await.h"
#include "view/pages/script/qt_pack_file_dialog.h"

namespace {

// The dialog of that name once it shows, after the event loop has had a turn.
QFileDialog* shownDialog(const QString& name)
{
    QCoreApplication::processEvents();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->objectName() == name && dialog->isVisible())
            return dialog;
    return nullptr;
}

} // namespace

TEST(QtPackFileDialogs, OpenFiltersByTheExtensionsAndSaveOffersThePackType)
{
    QWidget window;
    QtPackFileDialog dialogs(&window);

    QCoro::Task<std::optional<QString>> opened = dialogs.openPath({QStringLiteral("csv"), QStringLiteral("txt")});
    QFileDialog* open = shownDialog(QStringLiteral("packOpenDialog"));
    ASSERT_NE(open, nullptr);
    // Both extensions share one filter entry, so csv and txt files are listed together instead of
    // by turns.
    EXPECT_EQ(open->nameFilters(), QStringList{"*.csv *.txt"});
    EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFile);
    open->reject();
    EXPECT_EQ(syncAwait(std::move(opened)), std::nullopt);

    QCoro::Task<std::optional<QString>> saved = dialogs.savePath(QStringLiteral("pack.demo.bms-pack.js"));
    QFileDialog* save = shownDialog(QStringLiteral("packSaveDialog"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->nameFilters(), QStringList{"BMS Pack JavaScript (*.js)"});
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    ASSERT_FALSE(save->selectedFiles().isEmpty());
    // Only the end is compared, since the folder in front of the offered name depends on the
    // machine.
    EXPECT_TRUE(save->selectedFiles().first().endsWith(QStringLiteral("/pack.demo.bms-pack.js")));
    save->reject();
    EXPECT_EQ(syncAwait(std::move(saved)), std::nullopt);
}
