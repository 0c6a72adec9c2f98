/*
 * Shows a dashboard page with a single card, a section header above an empty-state message, and
 * has no behaviour beyond building it.
 */
#include "view/pages/frame_placeholder_page.h"

#include "generated/app_localizations.h"
#include "view/widgets/app_empty_state.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_section_header.h"
#include "view/widgets/app_surface.h"

#include <QVBoxLayout>

namespace {
// A free function because it runs while the base class's arguments are being put together, before
// any part of the page exists. The body therefore starts without a parent and is handed to the
// surface.
QWidget* placeholderCard()
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(new AppSectionHeader({.title = tr2("Workspace", "工作区"),
                                            .icon = AppIcons::icon(AppGlyph::info),
                                            .accent = AppColorToken::info}));
    column->addWidget(new AppEmptyState({.icon = AppIcons::icon(AppGlyph::inbox),
                                         .message = tr2("The workspace opens here.", "工作区将在此打开。"),
                                         .title = tr2("Quorvane", "Quorvane")}));
    return new AppSurface(body);
}
} // namespace

// The whole content goes in through the base constructor's options, so the body has only the
// object name left to set.
FramePlaceholderPage::FramePlaceholderPage(QWidget* parent)
    : DashboardPage({.title = QStringLiteral("Quorvane"),
                     .icon = AppIcons::icon(AppGlyph::batteryCharging),
                     .children = {placeholderCard()},
                     .headerAction = {},
                     .scrollable = true,
                     .maxWidth = 1440,
                     .spacing = 16},
                    parent)
{
    setObjectName(QStringLiteral("framePlaceholderPage"));
}
