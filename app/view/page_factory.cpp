#include "view/page_factory.h"

#include "appwrite/user_permissions.h"
#include "view/app_with_providers.h"
#include "view/pages/battery_info_view.h"
#include "view/pages/battery_info_write_view.h"
#include "view/pages/ctrl_view.h"
#include "view/pages/monitor_view.h"
#include "view/pages/placeholder_page.h"
#include "view_model/battery_info_view_model.h"
#include "view_model/battery_info_write_view_model.h"
#include "view_model/ctrl_view_model.h"
#include "view_model/monitor_view_model.h"

QWidget* PageFactory::create(PageKind kind, const QString& title, QWidget* parent)
{
    switch (kind) {
    case PageKind::monitor:
        return new MonitorView(title, AppWithProviders::of(parent).read<MonitorViewModel>(), parent);
    case PageKind::batteryInfo:
        return new BatteryInfoView(title, AppWithProviders::of(parent).read<BatteryInfoViewModel>(), parent);
    case PageKind::batteryWrite:
        return new BatteryInfoWriteView(title, AppWithProviders::of(parent).read<BatteryInfoWriteViewModel>(), parent);
    case PageKind::control: {
        AppWithProviders& root = AppWithProviders::of(parent);
        return new CtrlView(title, root.read<CtrlViewModel>(), root.read<UserPermissions>(), parent);
    }
    case PageKind::config:        // ConfigView
    case PageKind::logs:          // LogView
    case PageKind::charts:        // ChartView
    case PageKind::script:        // ScriptView
        break;
    }
    return new PlaceholderPage(kind, title, parent);
}
