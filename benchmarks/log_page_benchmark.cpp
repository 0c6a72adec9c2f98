// Measures the log page at the sizes the BMS allows: the page over a log view model that
// holds N records, handed over the way the read task hands them (record by record, the
// last of a page marked done), for each N given (default 100 and 10,000). For each N it
// prints the median cost of the next page (the page's records handed over, the page
// refreshed, laid out and painted), of a resize to the narrow layout and back to the wide
// one, of a language change, and the resident size added per record, with the ratio of
// each figure to that of the first N. A figure is the wall time from the action to the
// window painted; "longestTurnMs" is the longest single turn of the event loop meanwhile
// (what a user sees as a stall). Run offscreen:
//   QT_QPA_PLATFORM=offscreen build/bin/log_page_benchmark [result.json] [--records 100,10000] [--pages 10]
#include <algorithm>
#include <chrono>
#include <functional>

#include <malloc.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextStream>

#include "core/json.h"
#include "fakes/grantable_permissions.h"
#include "fakes/null_bms_model_telemetry.h"
#include "generated/app_localizations.h"
#include "model/bms_model/bms_model.h"
#include "page_figures.h"
#include "process_figures.h"
#include "view/app_theme.h"
#include "view/pages/log_view.h"
#include "view_model/log_view_model.h"

namespace {
using namespace page_figures;

BmsLog record(int index, bool last)
{
    static const LogEvent events[] = {LogEvent::chargeEffective, LogEvent::humidityAlert, LogEvent::dropAlert,
                                      LogEvent::unknown, LogEvent::dischargeEffective};
    BmsLog log;
    log.time = BmsLog::rolledOverTime(2024, 1 + index % 12, 1 + index % 28, index % 24);
    log.event = events[index % 5];
    log.value = QString::number(2900 + index % 400) + QStringLiteral("mV");
    log.location = QString::number(1 + index % 16);
    log.status = last ? TransferStatus::success : TransferStatus::inProgress;
    return log;
}

// Runs the action, then the event loop until nothing is left for now, then paints the
// window; the longest of the action itself and each turn after it is the stall.
Figures run(QWidget* window, const std::function<void()>& action)
{
    const auto start = Steady::now();
    action();
    Figures f;
    f.longestTurnMs = msSince(start);
    for (int round = 0; round < 8; ++round) {
        const auto turn = Steady::now();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        f.longestTurnMs = std::max(f.longestTurnMs, msSince(turn));
    }
    const auto paint = Steady::now();
    window->repaint();
    f.longestTurnMs = std::max(f.longestTurnMs, msSince(paint));
    f.wallMs = msSince(start);
    return f;
}

Json measure(int records, int pages)
{
    NullBmsModelTelemetry telemetry;
    BmsModel bms{&telemetry};
    GrantablePermissions permissions;
    permissions.grant({QStringLiteral("logs.read")});
    LogViewModel model{bms};
    LogView view(QStringLiteral("Log"), model, permissions);
    view.resize(1360, 1000);
    run(&view, [&] { view.show(); });
    int next = 1;
    auto handOver = [&](int count) {
        for (int i = 0; i < count; ++i, ++next)
            model.logReadOnlisten(record(next, i == count - 1));
    };
    const qint64 rssBefore = process_figures::statusKb("VmRSS:");
    const std::size_t heapBefore = mallinfo2().uordblks;
    // All but the measured pages at once: how the list got there is not what is measured.
    run(&view, [&] { handOver(std::max(0, records - pages * LogViewModel::kPageSize)); });

    Json result = {{"records", records}};
    std::vector<Figures> nextPage;
    for (int page = 0; page < pages; ++page) {
        nextPage.push_back(run(&view, [&] { handOver(LogViewModel::kPageSize); }));
    }
    // Paint every row once, as a user scrolling through would.
    QAbstractScrollArea* list = view.list();
    for (int y = 0; y < list->verticalScrollBar()->maximum(); y += list->viewport()->height())
        run(&view, [&] { list->verticalScrollBar()->setValue(y); });
    const qint64 rssAfter = process_figures::statusKb("VmRSS:");
    const std::size_t heapAfter = mallinfo2().uordblks;
    result["nextPage"] = figuresJson(nextPage);
    result["rssKb"] = rssAfter;
    // The heap in use is the figure per record: the resident size keeps what an earlier
    // size freed.
    result["rssKbPerRecord"] = records > 0 ? double(rssAfter - rssBefore) / records : 0.0;
    result["heapKbPerRecord"] = records > 0 ? (double(heapAfter) - double(heapBefore)) / 1024.0 / records : 0.0;

    std::vector<Figures> narrow, wide, scroll, language;
    for (int round = 0; round < 4; ++round) {
        narrow.push_back(run(&view, [&] { view.resize(600, 1000); }));
        wide.push_back(run(&view, [&] { view.resize(1360, 1000); }));
        scroll.push_back(run(&view, [&] {
            list->verticalScrollBar()->setValue(round % 2 ? 0 : list->verticalScrollBar()->maximum() / 2);
        }));
    }
    for (int round = 0; round < 4; ++round)
        language.push_back(run(&view, [&] {
            AppLocalizations::setActiveLanguage(QString::fromLatin1(round % 2 ? "en" : "zh"));
            QEvent change(QEvent::LanguageChange);
            QCoreApplication::sendEvent(&view, &change);
        }));
    AppLocalizations::setActiveLanguage(QStringLiteral("en"));
    result["resizeNarrow"] = figuresJson(narrow);
    result["resizeWide"] = figuresJson(wide);
    result["scroll"] = figuresJson(scroll);
    result["language"] = figuresJson(language);
    model.dispose();
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    AppTheme::apply(AppTheme::lightTheme());
    const Options o = options(app.arguments().mid(1), QStringLiteral("--records"), QStringLiteral("--pages"),
                              {.sizes = {100, 10000}, .rounds = 10, .output = {}});
    Json runs = Json::array();
    for (int records : o.sizes)
        runs.push_back(measure(records, o.rounds));
    report(std::move(runs), {"nextPage", "resizeNarrow", "resizeWide", "scroll", "language"}, o.output);
    return 0;
}
