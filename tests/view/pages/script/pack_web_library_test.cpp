// Qt WebEngine stays out of the application library: only the web view library needs it,
// and the process loads it when the first pack page is made.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QWidget>

#include "view/pages/script/pack_web_page.h"
#include "support/test_paths.h"

namespace {
QString binary(const char* name) { return TestPaths::build("/bin/data/") + QLatin1String(name); }

// The libraries a shared object names as NEEDED in its dynamic section.
QStringList neededLibraries(const QString& path)
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("--dynamic"), QStringLiteral("--wide"), path});
    EXPECT_TRUE(readelf.waitForFinished(30000));
    QStringList needed;
    for (const QString& line : QString::fromLocal8Bit(readelf.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("(NEEDED)")))
            needed << line.section(QLatin1Char('['), 1).section(QLatin1Char(']'), 0, 0);
    return needed;
}

bool webEngineMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

TEST(PackWebLibrary, OnlyTheWebViewLibraryLinksWebEngine)
{
    const QStringList app = neededLibraries(binary("app.so"));
    ASSERT_TRUE(app.contains(QStringLiteral("libQt6Widgets.so.6"))) << app.join(QLatin1Char(' ')).toStdString();
    for (const QString& library : app)
        EXPECT_FALSE(library.contains(QLatin1String("WebEngine")) || library.contains(QLatin1String("WebChannel")))
            << library.toStdString();
    const QStringList web = neededLibraries(binary("packwebview.so"));
    EXPECT_TRUE(web.contains(QStringLiteral("libQt6WebEngineCore.so.6"))) << web.join(QLatin1Char(' ')).toStdString();
}

TEST(PackWebLibrary, TheEngineLoadsWithTheFirstPage)
{
    EXPECT_FALSE(webEngineMapped());
    EXPECT_FALSE(PackWebPage::engineLoaded());
    QWidget host;
    PackWebPage* page = PackWebPage::create(&host);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(PackWebPage::engineLoaded());
    EXPECT_TRUE(webEngineMapped());
    EXPECT_EQ(page->view()->parentWidget(), &host);
    delete page;
}
} // namespace
