// The save dialog on real widgets: whichever way it closes, the keyboard focus goes back to
// the control that opened it, not to the first control of the window.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "support/sync_await.h"
#include "tools/save_file_dialog.h"

TEST(SaveFileDialog, TheFocusGoesBackToTheControlThatOpenedIt)
{
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* first = new QPushButton(QStringLiteral("First"));
    auto* opener = new QPushButton(QStringLiteral("Save"));
    column->addWidget(first);
    column->addWidget(opener);
    window.resize(600, 400);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        opener->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), opener);
        auto asking = SaveFileDialog::choose(opener, QStringLiteral("Save File"), QStringLiteral("chart.xlsx"));
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            dialog = window.findChild<QFileDialog*>(QStringLiteral("saveFileDialog"));
            return dialog && dialog->isVisible();
        }));
        dialog->setFocus();
        if (accept)
            static_cast<QDialog*>(dialog)->accept();
        else
            dialog->reject();
        syncAwait(std::move(asking));
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == opener; }))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
        EXPECT_FALSE(first->hasFocus());
    }
}
