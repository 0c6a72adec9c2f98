#pragma once
// The program's own text field still writes the X selection (from the mouse's selection)
// and the clipboard (from its copy key), beside a web page that writes neither.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

#include "support/mouse_drag.h"
#include "support/qstring_printer.h"

inline void expectOwnFieldWritesClipboardAndSelection()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString words = QStringLiteral("our own words");
    QLineEdit field(words);
    field.resize(300, 40);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    dragMouse(&field, QPoint(1, field.height() / 2), QPoint(field.width() - 1, field.height() / 2));
    EXPECT_EQ(clipboard->text(QClipboard::Selection), words);
    QTest::keyClick(&field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), words);
}
