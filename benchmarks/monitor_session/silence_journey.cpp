#include "silence_journey.h"

#include <QDir>

#include "fake_vendor_can_device.h"
#include "session_robot.h"
#include "view/app_with_providers.h"
#include "view/header_view.h"
#include "view/my_app.h"
#include "view/pages/monitor_view.h"
#include "view/theme_provider.h"
#include "view/widgets/bms_silence_notice.h"
#include "view/widgets/header_connection_button.h"

using namespace session_robot;

namespace {
HeaderView* header() { return frame() ? frame()->findChild<HeaderView*>() : nullptr; }
MonitorView* monitor() { return frame() ? frame()->findChild<MonitorView*>() : nullptr; }

bool noticeShown()
{
    return header() && monitor() && header()->silenceNotice()->isVisible() && monitor()->silenceNotice()->isVisible() &&
        monitor()->showsValuesAsStale();
}

bool live()
{
    return header() && monitor() && !header()->silenceNotice()->isVisible() && !monitor()->silenceNotice()->isVisible() &&
        !monitor()->showsValuesAsStale();
}
} // namespace

SilenceJourney::SilenceJourney(QString folder)
    : _folder(std::move(folder)), _report(QDir(_folder).filePath(QStringLiteral("silence.json")))
{
}

Json SilenceJourney::state() const
{
    return {{"headerNotice", header()->silenceNotice()->isVisible()},
            {"headerNoticeText", text(header()->silenceNotice()->headlineText())},
            {"connection", text(header()->connectionButton()->text())},
            {"monitorNotice", monitor()->silenceNotice()->isVisible()},
            {"monitorNoticeDetail", text(monitor()->silenceNotice()->detail())},
            {"valuesStale", monitor()->showsValuesAsStale()}};
}

QCoro::Task<void> SilenceJourney::run()
{
    QDir().mkpath(_folder);
    const std::function<bool()> answering = [] { return live(); };
    co_await expect(answering, "the live monitor");
    Json step = {{"step", "live"}};
    step.update(state());
    _report.add(step);

    BmsSimulator& sim = FakeVendorCanDevice::instance().simulator();
    sim.faults().silent = true;
    const qint64 silentFrom = Clock::instance().steadyMs();
    const std::function<bool()> told = [] { return noticeShown(); };
    co_await expect(told, "the notice that the BMS does not answer");
    step = {{"step", "silent"}, {"afterMs", Clock::instance().steadyMs() - silentFrom}};
    step.update(state());
    _report.add(step);
    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    for (const auto& [mode, suffix] : {std::pair{ThemeMode::light, "light"}, std::pair{ThemeMode::dark, "dark"}}) {
        theme.toggleTheme(mode);
        co_await sleepFor(Millis(700));
        saveWindow(QDir(_folder).filePath(QStringLiteral("silent-%1.png").arg(QLatin1String(suffix))));
    }
    theme.toggleTheme(ThemeMode::light);
    // A while longer: the failures go on being counted, not logged.
    co_await sleepFor(Millis(2000));

    sim.clearFaults();
    co_await expect(answering, "the notice to go with the next poll");
    step = {{"step", "answering"}};
    step.update(state());
    _report.add(step);
    _report.finish();
}

void SilenceJourney::fail(const QString& why)
{
    _report.fail(why);
}
