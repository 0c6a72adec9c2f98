// What the application library brings into a process before any page needs it. Qt
// WebEngine is not among it: its start-up hook alone (an OpenGL context made inside the
// QApplication constructor) costs about half of the time to the first frame and most of
// the resident memory, so only the embedded web view's own library may load it.
#include <gtest/gtest.h>

#include <link.h>

#include <QApplication>
#include <QOpenGLContext>
#include <QString>
#include <QStringList>

#include "app_entry.h"

namespace {
QStringList loadedLibraries()
{
    QStringList names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            static_cast<QStringList*>(out)->append(QString::fromLocal8Bit(info->dlpi_name));
            return 0;
        },
        &names);
    return names;
}
} // namespace

TEST(StartupFootprint, TheApplicationLibraryLoadsNoWebEngine)
{
    // Something of the library is used, so that it is loaded for certain.
    EXPECT_NE(reinterpret_cast<void*>(&quorvaneAppMain), nullptr);
    const QStringList libraries = loadedLibraries();
    ASSERT_TRUE(libraries.filter(QStringLiteral("/app.so")).size() == 1) << libraries.join(' ').toStdString();
    EXPECT_TRUE(libraries.filter(QStringLiteral("WebEngine")).isEmpty()) << libraries.join(' ').toStdString();
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts)) << "nobody asked for a shared GL context";
    EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr);
}
