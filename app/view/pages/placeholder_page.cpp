#include "view/pages/placeholder_page.h"

#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/widgets/app_empty_state.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_surface.h"

namespace {
QIcon iconOf(PageKind kind)
{
    for (const PageDestination& d : PageCatalog::all())
        if (d.kind == kind)
            return d.icon;
    return {};
}

QWidget* card(const QString& title)
{
    return new AppSurface(new AppEmptyState({.icon = AppIcons::icon(AppGlyph::inbox),
                                              .message = tr2("This page is on its way.", "此页面即将提供。"),
                                              .title = title}));
}
} // namespace

PlaceholderPage::PlaceholderPage(PageKind kind, const QString& title, QWidget* parent)
    : DashboardPage({.title = title, .icon = iconOf(kind), .children = {card(title)}, .headerAction = {},
                     .scrollable = true, .maxWidth = 1440, .spacing = 16},
                    parent),
      _kind(kind)
{
    setObjectName(QStringLiteral("placeholderPage_") + PageCatalog::name(kind));
}
