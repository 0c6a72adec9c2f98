/*
 * Builds the navigation entries of the main view and turns a page kind into its text key. The
 * entries carry translated titles and two icons, while the keys are fixed words that stay the same
 * in both languages.
 */
#include "view/page_kind.h"

#include "generated/app_localizations.h"
#include "view/widgets/workspace_icons.h"

QList<PageDestination> PageCatalog::all()
{
    using G = WorkspaceGlyph;
    const auto page = [](PageKind kind, QString title, G icon, G selected) {
        return PageDestination{kind, std::move(title), WorkspaceIcons::icon(icon), WorkspaceIcons::icon(selected)};
    };
    // The position in this list is the display order. Nothing ties it to the enum, so a new
    // PageKind needs an entry here as well as a case in pageKey().
    return {
        page(PageKind::monitor, tr2("Monitor", "监控"), G::heartRate, G::heartRateFilled),
        page(PageKind::batteryInfo, tr2("Battery Information", "电池信息"), G::battery, G::batteryFull),
        page(PageKind::batteryWrite, tr2("Battery Write", "电池写入"), G::batterySaver, G::batterySaverFilled),
        page(PageKind::config, tr2("Config", "配置"), G::tune, G::tuneFilled),
        page(PageKind::logs, tr2("Log", "日志"), G::receipt, G::receiptFilled),
        page(PageKind::control, tr2("Ctrl", "控制"), G::remote, G::remoteFilled),
        page(PageKind::charts, tr2("Chart", "曲线"), G::chart, G::chartFilled),
        page(PageKind::script, tr2("Scripts", "脚本"), G::code, G::codeFilled),
    };
}

QString PageCatalog::pageKey(PageKind kind)
{
    switch (kind) {
    case PageKind::monitor: return QStringLiteral("monitor");
    case PageKind::batteryInfo: return QStringLiteral("batteryInfo");
    case PageKind::batteryWrite: return QStringLiteral("batteryWrite");
    case PageKind::config: return QStringLiteral("config");
    case PageKind::logs: return QStringLiteral("logs");
    case PageKind::control: return QStringLiteral("control");
    case PageKind::charts: return QStringLiteral("charts");
    case PageKind::script: return QStringLiteral("script");
    }
    // Reached only with a value outside the enum, such as a cast integer; the result is then a
    // null string.
    return {};
}

QString PageCatalog::name(PageKind kind) { return pageKey(kind); }
