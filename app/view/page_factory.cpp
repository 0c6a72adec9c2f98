/*
 * Turns a page kind into the widget that shows it. The parent leads to the shared objects: view
 * models come from the provider root found through it, and the pages that check permissions get
 * those of the enclosing main view. The config and script pages also get a callback here that
 * fetches or opens something later, after the page is built.
 */
#include "view/page_factory.h"

#include "appwrite/user_permissions.h"
#include "core/fire_and_forget.h"
#include "view/app_with_providers.h"
#include "appwrite/user_permissions.h"
#include "view/main_view.h"
#include "view/pages/battery_info_view.h"
#include "view/pages/battery_info_write_view.h"
#include "view/pages/chart_view.h"
#include "view/pages/config_view.h"
#include "view/pages/ctrl_view.h"
#include "view/pages/log_view.h"
#include "view/pages/monitor_view.h"
#include "view/pages/placeholder_page.h"
#include "view/pages/records/pack_records_view.h"
#include "view/pages/script/script_view.h"
#include "view_model/battery_info_view_model.h"
#include "view_model/battery_info_write_view_model.h"
#include "view_model/chart_view_model.h"
#include "view_model/cloud_config_view_model.h"
#include "view_model/config_view_model.h"
#include "view_model/ctrl_view_model.h"
#include "view_model/log_view_model.h"
#include "view_model/monitor_view_model.h"
#include "view_model/script_view_model.h"

namespace {
// The permissions of the main view that holds the page (its own in tests), else the
// process-wide ones.
UserPermissions& permissionsOf(QWidget* parent)
{
    // Starts at the parent itself and climbs, so the nearest main view wins. The parent must
    // already sit in that view's widget tree; otherwise the process-wide permissions are used
    // without notice.
    for (QWidget* w = parent; w; w = w->parentWidget())
        if (auto* main = qobject_cast<MainView*>(w))
            return main->permissions();
    return AppWithProviders::of(parent).read<UserPermissions>();
}
} // namespace

// The new page is handed to the given parent, and the title goes through unchanged. View models
// are passed by reference from the providers, so pages created twice for one kind share what the
// provider returns.
QWidget* PageFactory::create(PageKind kind, const QString& title, QWidget* parent)
{
    switch (kind) {
    case PageKind::monitor:
        return new MonitorView(title, AppWithProviders::of(parent).read<MonitorViewModel>(), parent);
    case PageKind::batteryInfo:
        return new BatteryInfoView(title, AppWithProviders::of(parent).read<BatteryInfoViewModel>(), parent);
    case PageKind::batteryWrite:
        return new BatteryInfoWriteView(title, AppWithProviders::of(parent).read<BatteryInfoWriteViewModel>(), parent);
    case PageKind::control:
        return new CtrlView(title, AppWithProviders::of(parent).read<CtrlViewModel>(), permissionsOf(parent), parent);
    case PageKind::config: {
        // Kept as a reference because the callback below captures it: the provider root must
        // outlive the page, or a later call would read a dead object.
        AppWithProviders& root = AppWithProviders::of(parent);
        auto* view = new ConfigView(title, root.read<ConfigViewModel>(), permissionsOf(parent), parent);
        // Made when the page is first shown: its once-a-second check need not run before.
        view->setCloudConfigSource([&root] { return &root.read<CloudConfigViewModel>(); });
        return view;
    }
    case PageKind::script: {
        // Also captured by reference below, so the model has to live at least as long as the view
        // that emits the signal.
        ScriptViewModel& model = AppWithProviders::of(parent).read<ScriptViewModel>();
        auto* view = new ScriptView(title, model, parent);
        // The run records open as a full page over the window, on the session's store and exporter.
        QObject::connect(view, &ScriptView::runRecordsRequested, view, [view, &model] {
            // The slot cannot await the coroutine that open() returns, so it is started detached,
            // with a label naming the task.
            fireAndForget(PackRecordsView::open(view, model.recordStore(), model.recordExporter()), "run records page");
        });
        return view;
    }
    case PageKind::logs:
        return new LogView(title, AppWithProviders::of(parent).read<LogViewModel>(), permissionsOf(parent), parent);
    case PageKind::charts:
        return new ChartView(title, AppWithProviders::of(parent).read<ChartViewModel>(), parent);
    }
    // Reached by a kind that has no case above. The switch has no default, so compilers that warn
    // about unhandled enum values can point out a newly added kind; until it gets a case, it shows
    // the placeholder.
    return new PlaceholderPage(kind, title, parent);
}
