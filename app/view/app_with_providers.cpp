#include "view/app_with_providers.h"

#include <QWidget>

#include "view/my_app.h"
#include "appwrite/user_permissions.h"
#include "view/theme_provider.h"
#include "view_model/battery_info_view_model.h"
#include "view_model/battery_info_write_view_model.h"
#include "view_model/ctrl_view_model.h"
#include "model/bms_model/bms_model.h"
#include "model/cloud_config/cloud_config_service.h"
#include "view_model/cloud_config_view_model.h"
#include "view_model/config_view_model.h"
#include "view_model/chart_view_model.h"
#include "view_model/header_view_model.h"
#include "view_model/log_view_model.h"
#include "view_model/menu_view_model.h"
#include "view_model/monitor_view_model.h"
#include "view_model/script_view_model.h"

namespace {
AppWithProviders* g_latest = nullptr;
}

AppWithProviders::AppWithProviders(ThemeProvider& themeProvider, QObject* parent) : QObject(parent)
{
    g_latest = this;
    // In the order the views receive them. The screens' view models join here as their
    // screens are built; until then a view cannot ask for them.
    //  1. MonitorViewModel          MonitorViewModel::instance()
    provide<MonitorViewModel>([]() -> MonitorViewModel& { return MonitorViewModel::instance(); });
    //  2. ConfigViewModel           ConfigViewModel::instance()
    provide<ConfigViewModel>([]() -> ConfigViewModel& { return ConfigViewModel::instance(); });
    //  3. CloudConfigViewModel      made here on first request, wired to ConfigViewModel,
    //                               BmsModel::configContext, UserPermissions and a new
    //                               CloudConfigService
    provide<CloudConfigViewModel>([this]() -> CloudConfigViewModel& {
        if (!_cloudConfig) {
            ConfigViewModel& config = ConfigViewModel::instance();
            _cloudConfig = std::make_unique<CloudConfigViewModel>(CloudConfigViewModel::Dependencies{
                .applyValues = [&config](const std::map<int, qint64>& values) { config.applyValues(values); },
                .configBusy = [&config] { return config.busy(); },
                .currentConfig = [&config]() -> const BmsConfig& { return config.configuration(); },
                .deviceContext = [] { return BmsModel::instance().configContext(); },
                .setCloudBusy = [&config](bool busy) { config.setCloudBusy(busy); },
                .permissions = &UserPermissions::instance(),
                .service = std::make_unique<CloudConfigService>(),
            });
        }
        return *_cloudConfig;
    });
    //  4. LogViewModel              LogViewModel::instance()
    provide<LogViewModel>([]() -> LogViewModel& { return LogViewModel::instance(); });
    //  5. CtrlViewModel             CtrlViewModel::instance()
    provide<CtrlViewModel>([]() -> CtrlViewModel& { return CtrlViewModel::instance(); });
    //  6. BatteryInfoViewModel      BatteryInfoViewModel::instance()
    provide<BatteryInfoViewModel>([]() -> BatteryInfoViewModel& { return BatteryInfoViewModel::instance(); });
    //  7. BatteryInfoWriteViewModel BatteryInfoWriteViewModel::instance()
    provide<BatteryInfoWriteViewModel>(
        []() -> BatteryInfoWriteViewModel& { return BatteryInfoWriteViewModel::instance(); });
    //  8. MenuViewModel             MenuViewModel::instance()
    provide<MenuViewModel>([]() -> MenuViewModel& { return MenuViewModel::instance(); });
    //  9. ChartViewModel            ChartViewModel::instance()
    provide<ChartViewModel>([]() -> ChartViewModel& { return ChartViewModel::instance(); });
    // 10. HeaderViewModel           HeaderViewModel::instance()
    provide<HeaderViewModel>([]() -> HeaderViewModel& { return HeaderViewModel::instance(); });
    // 11. ScriptViewModel           ScriptViewModel::instance(), disposed with the root
    provide<ScriptViewModel>([]() -> ScriptViewModel& { return ScriptViewModel::instance(); });
    // 12. UserPermissions           UserPermissions::instance()
    provide<UserPermissions>([]() -> UserPermissions& { return UserPermissions::instance(); });
    // 13. ThemeProvider, made by the entry point:
    provide<ThemeProvider>([&themeProvider]() -> ThemeProvider& { return themeProvider; });
}

AppWithProviders::~AppWithProviders()
{
    if (_cloudConfig)
        _cloudConfig->dispose();
    if (isCreated<ScriptViewModel>())
        read<ScriptViewModel>().dispose();
    if (g_latest == this)
        g_latest = nullptr;
}

AppWithProviders::Entry& AppWithProviders::find(const std::type_info& type)
{
    for (auto& [key, entry] : _entries)
        if (key == std::type_index(type))
            return entry;
    throw std::logic_error(std::string("the root view provides no ") + type.name());
}

AppWithProviders& AppWithProviders::of(const QWidget* context)
{
    if (context)
        if (const auto* frame = qobject_cast<const MyApp*>(context->window()))
            return frame->providers();
    if (!g_latest)
        throw std::logic_error("no root view");
    return *g_latest;
}
