#include "view/pages/script/pack_web_page.h"

#include <dlfcn.h>

#include <stdexcept>

#include <QFileInfo>
#include <QLibrary>

namespace {
PackWebPageFactory g_factory = nullptr;

// packwebview.so sits beside the library this code is in.
QString libraryPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryPath), &info) == 0 || !info.dli_fname)
        return QStringLiteral("packwebview.so");
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QStringLiteral("/packwebview.so");
}
} // namespace

PackWebPage* PackWebPage::create(QWidget* parent)
{
    if (!g_factory) {
        QLibrary library(libraryPath());
        auto factory = reinterpret_cast<PackWebPageFactory>(library.resolve(kPackWebPageFactoryName));
        if (!factory)
            throw std::runtime_error("Web view library unavailable: " + library.errorString().toStdString());
        g_factory = factory; // the library stays loaded until the process ends
    }
    return g_factory(parent);
}

bool PackWebPage::engineLoaded() { return g_factory != nullptr; }
