#include "view/page_factory.h"

#include "view/app_with_providers.h"
#include "view/pages/chart_view.h"
#include "view/pages/monitor_view.h"
#include "view/pages/placeholder_page.h"
#include "view_model/chart_view_model.h"
#include "view_model/monitor_view_model.h"

QWidget* PageFactory::create(PageKind kind, const QString& title, QWidget* parent)
{
    switch (kind) {
    case PageKind::monitor:
        return new MonitorView(title, AppWithProviders::of(parent).read<MonitorViewModel>(), parent);
    case PageKind::batteryInfo:   // BatteryInfoView
    case PageKind::batteryWrite:  // BatteryInfoWriteView
    case PageKind::config:        // ConfigView
    case PageKind::logs:          // LogView
    case PageKind::control:       // CtrlView
    case PageKind::script:        // ScriptView
        break;
    case PageKind::charts:
        return new ChartView(title, AppWithProviders::of(parent).read<ChartViewModel>(), parent);
    }
    return new PlaceholderPage(kind, title, parent);
}
