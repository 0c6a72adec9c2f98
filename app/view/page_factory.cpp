#include "view/page_factory.h"

#include "view/app_with_providers.h"
#include "appwrite/user_permissions.h"
#include "view/pages/chart_view.h"
#include "view/pages/log_view.h"
#include "view/pages/monitor_view.h"
#include "view/pages/placeholder_page.h"
#include "view_model/chart_view_model.h"
#include "view_model/log_view_model.h"
#include "view_model/monitor_view_model.h"

QWidget* PageFactory::create(PageKind kind, const QString& title, QWidget* parent)
{
    switch (kind) {
    case PageKind::monitor:
        return new MonitorView(title, AppWithProviders::of(parent).read<MonitorViewModel>(), parent);
    case PageKind::batteryInfo:   // BatteryInfoView
    case PageKind::batteryWrite:  // BatteryInfoWriteView
    case PageKind::config:        // ConfigView
    case PageKind::control:       // CtrlView
    case PageKind::script:        // ScriptView
        break;
    case PageKind::logs: {
        AppWithProviders& root = AppWithProviders::of(parent);
        return new LogView(title, root.read<LogViewModel>(), root.read<UserPermissions>(), parent);
    }
    case PageKind::charts:
        return new ChartView(title, AppWithProviders::of(parent).read<ChartViewModel>(), parent);
    }
    return new PlaceholderPage(kind, title, parent);
}
