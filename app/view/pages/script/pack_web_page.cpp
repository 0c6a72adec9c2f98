#include "view/pages/script/pack_web_page.h"

#include <stdexcept>


#include "tools/app_library_path.h"

namespace {
PackWebPageFactory g_factory = nullptr;
} // namespace

PackWebPage* PackWebPage::create(QWidget* parent)
{
    if (!g_factory) {
        QString why;
        const auto factory =
            AppLibraryPath::entry<PackWebPageFactory>(QStringLiteral("packwebview.so"), kPackWebPageFactoryName, why);
        if (!factory)
            throw std::runtime_error("Web view library unavailable: " + why.toStdString());
        g_factory = factory; // the library stays loaded until the process ends
    }
    return g_factory(parent);
}

bool PackWebPage::engineLoaded() { return g_factory != nullptr; }
