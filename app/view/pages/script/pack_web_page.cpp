#include "view/pages/script/pack_web_page.h"

#include <stdexcept>

#include <QLoggingCategory>

#include "tools/app_library_path.h"

Q_LOGGING_CATEGORY(lcPackWebPage, "quorvane.pack.webview")

namespace {
PackWebPageFactory g_factory = nullptr;

QString& webLibraryFile()
{
    static QString file = QString::fromLatin1(PackWebPage::kLibraryFile);
    return file;
}
} // namespace

PackWebPage* PackWebPage::create(QWidget* parent)
{
    if (!g_factory) {
        QString why;
        const auto factory = AppLibraryPath::entry<PackWebPageFactory>(webLibraryFile(), kPackWebPageFactoryName, why);
        if (!factory) {
            // Without its library (or the engine libraries it links) there is no web engine;
            // the page says so, and the loader's reason goes to the log.
            qCWarning(lcPackWebPage).noquote() << "The web engine could not be loaded:" << why;
            throw std::runtime_error("WEBVIEW2_MISSING");
        }
        g_factory = factory; // the library stays loaded until the process ends
    }
    return g_factory(parent);
}

bool PackWebPage::engineLoaded() { return g_factory != nullptr; }

void PackWebPage::setLibraryFile(const QString& fileName)
{
    webLibraryFile() = fileName;
    g_factory = nullptr;
}
