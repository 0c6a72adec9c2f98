#include "view/page_factory.h"

#include "view/pages/placeholder_page.h"

QWidget* PageFactory::create(PageKind kind, const QString& title, QWidget* parent)
{
    switch (kind) {
    case PageKind::monitor:       // MonitorView
    case PageKind::batteryInfo:   // BatteryInfoView
    case PageKind::batteryWrite:  // BatteryInfoWriteView
    case PageKind::config:        // ConfigView
    case PageKind::logs:          // LogView
    case PageKind::control:       // CtrlView
    case PageKind::charts:        // ChartView
    case PageKind::script:        // ScriptView
        break;
    }
    return new PlaceholderPage(kind, title, parent);
}
