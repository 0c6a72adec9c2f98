/*
 * Measures how user actions slow down as the data behind them grows, for saved run records, the
 * event log of a simulated BMS and script packs. Each part works a real widget and hands the
 * action to scaleMeasure() with a condition that tells when its result is on screen, which yields
 * wall time, stall and resident memory. scaleCompared() then sets the large size against the small
 * one as ratios. The log and the packs run both sizes in one process, while the records run one
 * size per process and read the other from a baseline file. Arguments are shared through
 * g_arguments, which must be set before run(), and results gather in _result, which is written out
 * after each part.
 */
#include "scale_benchmark.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextStream>
#include <QToolButton>
#include <QWheelEvent>

#include "../process_figures.h"
#include "core/clock.h"
#include "fake_vendor_can_device.h"
#include "model/bms_script/pack_package.h"
#include "model/bms_script/pack_package_codec.h"
#include "model/bms_script/pack_record_store.h"
#include "records_journey.h"
#include "tools/app_assets.h"
#include "session_robot.h"
#include "stall_watch.h"
#include "view/app_with_providers.h"
#include "view/my_app.h"
#include "view/pages/log_view.h"
#include "view/pages/records/pack_records_view.h"
#include "view/pages/script/pack_web_view.h"
#include "view/responsive.h"
#include "view_model/log_view_model.h"
#include "view_model/pack_records_view_model.h"
#include "view_model/script_view_model.h"

using namespace session_robot;

namespace {
// Empty until setArguments() fills it. In that state each option takes its fallback and all three
// parts run.
QStringList g_arguments;

const QString kBenchSession = QStringLiteral("scale-benchmark");
// After an action's end the loop runs on a while: the layout and paint passes it caused
// count toward its stall.
constexpr Millis kSettle{250};
// Reading the log takes very many short actions: 10000 records are 999 pages after the first. At
// kSettle the waiting alone would come to about 250 s, more than the default reading time of 120
// s, while 40 ms a page comes to about 40 s.
constexpr Millis kPageSettle{40};
// Ten minutes for a single action, after which scaleMeasure() throws.
constexpr Millis kActionLimit{600000};

// The value is the argument after the name, so "--log 500" gives 500. A name that is absent or
// stands last gives the fallback, while text that is not a number, or a negative one, throws. Zero
// is accepted, and the callers decide what it means. Names are compared whole, so --log does not
// match --log-seconds.
int scaleOption(const char* name, int fallback)
{
    const int at = g_arguments.indexOf(QString::fromLatin1(name));
    if (at < 0 || at + 1 >= g_arguments.size())
        return fallback;
    bool ok = false;
    const int value = g_arguments[at + 1].toInt(&ok);
    if (!ok || value < 0)
        throw std::runtime_error(std::string("not a count for ") + name);
    return value;
}

bool scalePart(const char* name)
{
    // "--only records,pack" runs these two and skips the log. Without the option, or without a
    // value after it, each part is chosen.
    const int at = g_arguments.indexOf(QStringLiteral("--only"));
    return at < 0 || at + 1 >= g_arguments.size() || g_arguments[at + 1].split(QLatin1Char(',')).contains(QLatin1String(name));
}

// Qt::endl flushes, so a line appears as soon as its figure is known, even in the middle of a long
// run.
void scaleLine(const QString& text) { QTextStream(stdout) << text << Qt::endl; }

// Runs act, waits until done holds (looking every 2 ms), then lets the loop run on for
// settle; the stall covers both.
QCoro::Task<Json> scaleMeasure(std::function<void()> act, std::function<bool()> done, const char* what, Millis settle = kSettle)
{
    // Declared before the watch and therefore destroyed after it, so the context is there for as
    // long as the watch is. Both start before act(), which puts the action's own blocking work
    // inside the measurement.
    QObject context;
    StallWatch watch(context);
    QElapsedTimer clock;
    clock.start();
    act();
    // The condition is tested right after the action, so one that finishes within act() is
    // measured without any wait. Otherwise the wall time can be about 2 ms too long. An exception
    // thrown by the condition also ends the measurement, which openPack() uses to report a pack's
    // error at once.
    while (!done()) {
        if (clock.elapsed() > kActionLimit.count())
            throw std::runtime_error(std::string("timed out waiting for ") + what);
        co_await sleepFor(Millis(2));
    }
    // Wall time is taken before the settling pause, so the pause never counts toward it. The stall
    // is read after the pause and the memory last, so both include the work that follows the
    // action.
    const qint64 wall = clock.elapsed();
    co_await sleepFor(settle);
    const qint64 stall = watch.stop();
    // The threshold comes from the environment. If the variable is unset, zero, negative or not a
    // number, it is 80.
    watch.blame(QString::fromLatin1(what), qEnvironmentVariableIntValue("SCALE_BLAME_MS") > 0 ? qEnvironmentVariableIntValue("SCALE_BLAME_MS") : 80);
    co_return Json{{"wallMs", wall}, {"stallMs", stall}, {"rssKb", process_figures::statusKb("VmRSS:")}};
}

double scaleRatio(const Json& large, const Json& small, const char* key)
{
    // 120 ms against 40 ms gives 3. A small figure of 0, or one that is missing, gives -1, because
    // no ratio can be formed; a stall of 0 ms at the small size is such a case.
    const double base = small.value(key, 0.0);
    return base > 0 ? large.value(key, 0.0) / base : -1.0;
}

// The action at both sizes with the ratios of the large one to the small one, printed.
Json scaleCompared(const char* what, const Json& small, const Json& large)
{
    Json ratios{{"wall", scaleRatio(large, small, "wallMs")}, {"stall", scaleRatio(large, small, "stallMs")},
                {"rss", scaleRatio(large, small, "rssKb")}};
    // Figures that are missing print as -1 ms. Memory is divided as an integer, so 200000 KB
    // prints as 195 MB.
    const auto figures = [](const Json& f) {
        return QStringLiteral("%1 ms, stall %2 ms, %3 MB")
            .arg(f.value("wallMs", qint64(-1)))
            .arg(f.value("stallMs", qint64(-1)))
            .arg(f.value("rssKb", qint64(0)) / 1024);
    };
    scaleLine(QStringLiteral("%1: large %2 | small %3 | ratio wall %4, stall %5, rss %6")
             .arg(QString::fromLatin1(what), figures(large), figures(small))
             .arg(ratios["wall"].get<double>(), 0, 'f', 2)
             .arg(ratios["stall"].get<double>(), 0, 'f', 2)
             .arg(ratios["rss"].get<double>(), 0, 'f', 2));
    return Json{{"small", small}, {"large", large}, {"ratio", ratios}};
}

// --- run records -------------------------------------------------------------------------

// The figures of an action measured in rounds, into the last round's: the median wall and
// stall, and the longest stall of any round.
void roundsFigures(Json& last, std::vector<qint64> walls, std::vector<qint64> stalls)
{
    // The vectors come by value because they are sorted here. They must hold at least one round,
    // which the callers ensure by running one or more. Fields not set here, such as the memory,
    // stay those of the last round.
    last["rounds"] = walls.size();
    last["longestStallMs"] = *std::max_element(stalls.begin(), stalls.end());
    // Stored before sorting, so the result file keeps the order in which the rounds were measured.
    last["wallsMs"] = walls;
    std::sort(walls.begin(), walls.end());
    std::sort(stalls.begin(), stalls.end());
    // With nine rounds this is index 4, the fifth of the sorted values. With an even number it is
    // the upper of the two middle values: index 2 of four.
    last["wallMs"] = walls[walls.size() / 2];
    last["stallMs"] = stalls[stalls.size() / 2];
}

// Gives 0 without a page, which makes recordsSettled() accept the first refresh of a page opened
// afterwards.
quint64 recordsGeneration() { return visibleRecordsPage() ? visibleRecordsPage()->viewModel().generation() : 0; }

// A refresh later than `after` has ended and the page shows it.
std::function<bool()> recordsSettled(quint64 after)
{
    // The generation is copied into the condition, so it must be read before the action starts.
    // The page is looked up at each poll, since it may not exist yet when the condition is made. A
    // pending rebuild counts as unfinished, because the widgets would still show the previous
    // list.
    return [after] {
        PackRecordsView* page = visibleRecordsPage();
        if (!page)
            return false;
        const PackRecordsViewModel& model = page->viewModel();
        return model.generation() > after && !model.loading() && !model.busy() && !model.refreshScheduled()
            && !page->rebuildPending();
    };
}

Json benchRunParameters(int i)
{
    // The runs are one minute apart from 08:00 UTC on 1 January 2025, so run 1440 ends at 08:00
    // the next day. The long factor keeps the seconds from overflowing an int at large counts.
    const QString at = QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC).addSecs(60LL * i).toString(Qt::ISODateWithMs);
    // One run in five fails, so 10000 runs hold 2000 failures and the status filter's result grows
    // with the size. Serials are padded to five digits, so QVP-0000 begins exactly ten of them,
    // QVP-00000 to QVP-00009, at any size of ten or more.
    Json summary{{"status", i % 5 == 0 ? "failed" : "passed"},
                 {"startedAt", toStd(at)},
                 {"finishedAt", toStd(at)},
                 {"serialNumber", toStd(QStringLiteral("QVP-%1").arg(i, 5, 10, QLatin1Char('0')))},
                 {"operator", "line 2"}};
    return Json{{"runId", toStd(QStringLiteral("scale-%1").arg(i))},
                {"summary", summary},
                {"config", {{"cellCount", 16}, {"limitMv", 3650}}},
                {"data", {{"cells", {3301, 3302, 3299}}, {"insulationMOhm", 512}}},
                {"schemaVersion", 1},
                {"reportExpected", true}};
}

QCoro::Task<void> closeRecordPages()
{
    for (auto* back : frame()->findChildren<QToolButton*>(QStringLiteral("pageBack")))
        if (back->isVisible())
            back->click();
    const std::function<bool()> closed = [] { return visibleRecordsPage() == nullptr; };
    co_await expect(closed, "the run-records page to close");
}

// --- event log ---------------------------------------------------------------------------

LogView* scaleLogView()
{
    MyApp* app = frame();
    // The view is returned even while hidden, so callers that need it on screen test isVisible()
    // themselves.
    return app ? app->findChild<LogView*>() : nullptr;
}

// n records at indices 1 to n (the page reads from index 1; the simulator numbers from 0).
std::vector<SimLogRecord> benchLog(int n)
{
    const std::uint8_t codes[] = {17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 26, 27, 28, 29, 31, 32, 33, 34, 35, 36};
    std::vector<SimLogRecord> log{{24, 1, 1, 0, 54, 0, 3000}};
    // Room for the n records and for the one at index 0 that was put in first.
    log.reserve(std::size_t(n) + 1);
    // Every value follows from i alone, so two runs at the same size read the same log. The
    // remainders have different periods, which varies the rows, and the last value stays between
    // 2900 and 3599.
    for (int i = 0; i < n; ++i)
        log.push_back({std::uint8_t(20 + i % 6), std::uint8_t(1 + i % 12), std::uint8_t(1 + i % 28), std::uint8_t(i % 24),
                       codes[i % 20], std::uint8_t(i % 16 + 1), std::uint16_t(2900 + i % 700)});
    return log;
}

// What the user does for the next page: scrolls to the end of the list, or turns the wheel
// when it is there already.
void askForTheNextLogPage()
{
    LogView* view = scaleLogView();
    QScrollBar* bar = view->list()->verticalScrollBar();
    // Far from the end, a jump of the scroll bar changes its value, which the view can react to.
    // Within the loading distance, or when all rows fit and the maximum is 0, such a jump could
    // change little or nothing, so the wheel is used instead.
    if (bar->maximum() > 0 && bar->value() < bar->maximum() - LogView::kLoadDistance) {
        bar->setValue(bar->maximum());
        return;
    }
    QWidget* viewport = view->list()->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    // An angle of -120 is one ordinary notch toward the user, which scrolls down. The event is
    // sent straight to the viewport, where a real wheel event over the list would arrive.
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &wheel);
}

std::function<bool()> logShows(int rows)
{
    // The row count must match exactly, so the caller has to work out how many rows the next page
    // will bring. The count alone is not enough: a load or a redraw still under way means that the
    // page is not finished.
    return [rows] {
        LogView* v = scaleLogView();
        return v && v->isVisible() && !v->model().isLoading() && !v->refreshPending() && v->shownRows() == rows;
    };
}

// The mean of a figure over the last pages.
double lastPagesMean(const Json& pages, const char* key, std::size_t count)
{
    // With fewer pages than asked for, all of them are averaged, and with none the result is -1.
    // Taking the last pages gives the cost of a page when the list is at its longest.
    const std::size_t n = std::min(count, pages.size());
    if (n == 0)
        return -1;
    double sum = 0;
    for (std::size_t i = pages.size() - n; i < pages.size(); ++i)
        sum += pages[i].value(key, 0.0);
    return sum / double(n);
}

qint64 pagesMax(const Json& pages, const char* key)
{
    // Stays -1 when there are no pages, so "nothing measured" can be told from a stall of 0 ms.
    qint64 most = -1;
    for (const Json& page : pages)
        most = std::max(most, page.value(key, qint64(-1)));
    return most;
}

QCoro::Task<Json> resizeWindow(int width, ResponsiveLayout layout, const char* what)
{
    MyApp* app = frame();
    // A window cannot be made narrower than its minimum. If that were 500, asking for 420 would
    // give 500, and a wait for exactly 420 would never end.
    const int target = std::max(width, app->minimumWidth());
    std::function<void()> act = [app, target] { app->resize(target, 1000); };
    std::function<bool()> done = [app, target, layout] {
        LogView* v = scaleLogView();
        // The right width is not enough: the log page must also have changed to the expected
        // layout and finished its pending refresh, as that is the work being measured.
        return app->width() == target && v && v->layoutClass() == layout && !v->refreshPending();
    };
    co_return co_await scaleMeasure(std::move(act), std::move(done), what);
}

// --- pack ----------------------------------------------------------------------------------

ScriptViewModel& scaleScripts() { return AppWithProviders::of(frame()).read<ScriptViewModel>(); }

// A pack whose page shows one line; padding bytes of a string constant make it as large as
// asked, within the codec's limit.
QByteArray benchPack(const char* id, qsizetype totalBytes)
{
    const Json metadata = {{"packageId", id},
                           {"packageVersion", "1.0.0"},
                           {"displayName", "Scale benchmark"},
                           {"sdkMajor", 1},
                           {"stateSchemaVersion", 1},
                           {"supportedModels", Json::array()},
                           {"requestedCapabilities", Json::array()}};
    const QString head = QStringLiteral("pack.root().textContent = 'Scale benchmark';\nvar padding = '");
    const QString tail = QStringLiteral("';\n");
    // Encoded once without padding to learn how many bytes the rest of the pack takes. If that
    // were 600, a request for 4096 would be filled with 3496 letters. A request below the bare
    // size adds no padding and gives the bare pack.
    const QByteArray bare = PackPackageCodec::shared().encode(PackPackage(metadata, Json::object(), head + tail));
    const qsizetype pad = std::max<qsizetype>(0, totalBytes - bare.size());
    return PackPackageCodec::shared().encode(PackPackage(metadata, Json::object(), head + QString(pad, QLatin1Char('x')) + tail));
}
} // namespace

ScaleBenchmark::ScaleBenchmark(QString resultPath) : _resultPath(std::move(resultPath)) {}

// Has to be called before run(), because the options are read from the shared list while the parts
// are running.
void ScaleBenchmark::setArguments(const QStringList& arguments) { g_arguments = arguments; }

// Two scopes, since the parts open both the Scripts page and the Log page from the navigation.
void ScaleBenchmark::seedCachedGrant() { seedGuestGrant(QStringList{QStringLiteral("script.read"), QStringLiteral("logs.read")}); }

void ScaleBenchmark::fail(const QString& why)
{
    // Adds the error to what has been gathered and writes it all, so parts that had finished keep
    // their figures.
    _result["error"] = toStd(why);
    write();
}

// Replaces the whole file with the present state of _result. Calling it repeatedly is therefore
// harmless, and a failure in a later part does not lose an earlier one.
void ScaleBenchmark::write() const
{
    QDir().mkpath(QFileInfo(_resultPath).absolutePath());
    QFile out(_resultPath);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(QByteArray::fromStdString(_result.dump(2) + "\n"));
}

QCoro::Task<void> ScaleBenchmark::run()
{
    co_await prepare();
    if (scalePart("records"))
        co_await runRecords();
    if (scalePart("log"))
        co_await runLog();
    if (scalePart("pack"))
        co_await runPack();
    // Each part has already written its own figures. This last call also leaves a file with the
    // arguments when --only names none of the parts.
    write();
}

QCoro::Task<void> ScaleBenchmark::prepare()
{
    const std::function<bool()> shown = [] { return frame() != nullptr && frame()->isVisible(); };
    co_await expect(shown, "the application window");
    frame()->resize(1360, 1000);
    co_await agreeToBothConsents();
    // The log part puts its records into the simulated device, so the program must be connected to
    // it before any part starts.
    co_await connectSimulatedBms();
    _result["arguments"] = toStd(g_arguments.join(QLatin1Char(' ')));
}

// Saves the runs from `from` up to but not including `to`, each with its report file. The numbers
// decide serials and times, so ranges must not overlap if each serial is to occur once.
QCoro::Task<void> ScaleBenchmark::fillRecords(int from, int to)
{
    // A store of its own over the same folder: the program's store is first opened by the
    // measured page, as in a new session.
    PackRecordStore store;
    const PackRecordPackage eol{QStringLiteral("com.example.eol"), QStringLiteral("End of line"), QStringLiteral("1.4.0"),
                                QString(64, QLatin1Char('e')), 1};
    for (int i = from; i < to; ++i) {
        const Json parameters = benchRunParameters(i);
        const PackRecord saved = co_await store.save(eol, kBenchSession, parameters);
        QByteArray report = QStringLiteral("Run %1 of QVP-%2: insulation 512 MOhm, cells 3301/3302/3299 mV\n")
                                .arg(i)
                                .arg(i, 5, 10, QLatin1Char('0'))
                                .toUtf8();
        // The text is shorter than 300 bytes and is filled up with dots, so every report has the
        // same size whatever its run number. The byte length announced below is taken after this
        // step and matches what is sent.
        report = report.leftJustified(300, '.');
        const Json begin{{"recordId", toStd(saved.id())}, {"fileKey", "report"}, {"fileName", "report.txt"},
                         {"mimeType", "text/plain"}, {"byteLength", report.size()}};
        const QString transfer = co_await store.beginFile(kBenchSession, begin);
        // 300 bytes make 400 base64 characters, sent as one chunk, so a single writeChunk() lies
        // between the begin and the finish of each transfer.
        const QString chunk = QString::fromLatin1(report.toBase64());
        co_await store.writeChunk(kBenchSession, transfer, 0, chunk);
        co_await store.finishFile(kBenchSession, transfer);
    }
    // Awaited before this store goes out of scope and the measured page opens the program's own
    // store over the same folder.
    co_await store.settle();
}

// An action whose figure at this size is a few milliseconds: one measurement is mostly the
// machine's noise, so it is taken `rounds` times (each followed by `back`, which undoes it,
// unmeasured) and the figure is the median, with the longest stall of any round beside it.
QCoro::Task<Json> ScaleBenchmark::recordRounds(std::function<void()> act, std::function<void()> back, const char* what,
                                               const char* backWhat)
{
    // At least one round even for --record-rounds 0, because the median needs a value.
    const int rounds = std::max(1, scaleOption("--record-rounds", 9));
    std::vector<qint64> walls, stalls;
    Json last;
    for (int i = 0; i < rounds; ++i) {
        // The generation is read anew in each round, just before the action. A condition kept from
        // an earlier round would already hold and measure nothing.
        const std::function<bool()> shown = recordsSettled(recordsGeneration());
        last = co_await scaleMeasure(act, shown, what);
        last["total"] = visibleRecordsPage()->viewModel().page().total;
        last["page"] = visibleRecordsPage()->viewModel().currentPage();
        walls.push_back(last["wallMs"].get<qint64>());
        stalls.push_back(last["stallMs"].get<qint64>());
        const std::function<bool()> undone = recordsSettled(recordsGeneration());
        // Undoing goes through scaleMeasure() for its wait and its settling pause, which keeps the
        // leftover work out of the next round. Its figures are dropped.
        co_await scaleMeasure(back, undone, backWhat);
    }
    roundsFigures(last, walls, stalls);
    co_return last;
}

// The preview of a deletion of every record, from the press of "Clear all" on the storage
// page to its confirmation on the screen, cancelled after each round; the median of the
// rounds, with the longest stall of any. The storage page stays open over the records.
QCoro::Task<Json> ScaleBenchmark::deletePreviewRounds()
{
    co_await pressWhenShown(QStringLiteral("records-storage"), "Storage management");
    const int rounds = std::max(1, scaleOption("--record-rounds", 9));
    std::vector<qint64> walls, stalls;
    Json last;
    // The cancel button stands for the whole confirmation: once it can be found, the preview is on
    // the screen. The deletion is never confirmed, so every round previews the same records.
    const std::function<bool()> asking = [] { return visibleButton(QStringLiteral("records-cancel-delete")) != nullptr; };
    for (int i = 0; i < rounds; ++i) {
        co_await pressWhenShown(QStringLiteral("records-clear-all"), "the clear-all button");
        // pressWhenShown presses at once; the round is measured from a press of its own.
        co_await expect(asking, "the deletion's confirmation");
        click(visibleButton(QStringLiteral("records-cancel-delete")), "Cancel");
        // Waits for the clear-all button as well, because the measured press below looks it up
        // once and does not wait for it.
        const std::function<bool()> gone = [] { return visibleButton(QStringLiteral("records-cancel-delete")) == nullptr
                                                    && visibleButton(QStringLiteral("records-clear-all")) != nullptr; };
        co_await expect(gone, "the confirmation to close");
        const std::function<void()> act = [] { click(visibleButton(QStringLiteral("records-clear-all")), "Clear all"); };
        // Only this press is timed. The earlier press in the round has shown that the button
        // works, so waiting for the page to become ready is not part of the figure.
        last = co_await scaleMeasure(act, asking, "the deletion's confirmation");
        walls.push_back(last["wallMs"].get<qint64>());
        stalls.push_back(last["stallMs"].get<qint64>());
        click(visibleButton(QStringLiteral("records-cancel-delete")), "Cancel");
        co_await expect(gone, "the confirmation to close");
    }
    roundsFigures(last, walls, stalls);
    co_return last;
}

// Opening is measured first and only once, as the store is fresh only then. The filters and the
// paging each return to the plain first page, and the deletion preview comes last because it
// leaves the storage page lying over the list. Paging needs at least two pages of records.
QCoro::Task<Json> ScaleBenchmark::recordActions(int records)
{
    Json out;
    const std::function<void()> open = [] { click(visibleButton(QStringLiteral("pack-records")), "Run records"); };
    const std::function<bool()> opened = recordsSettled(0);
    out["open"] = co_await scaleMeasure(open, opened, "the run-records page");
    out["open"]["total"] = visibleRecordsPage()->viewModel().page().total;

    // This field and the status box below are looked up once and used in all rounds, so the page
    // must keep the same widgets through its refreshes.
    auto* search = qobject_cast<QLineEdit*>(visibleWidget(QStringLiteral("records-search")));
    if (!search)
        throw std::runtime_error("no serial search field");
    const std::function<void()> bySerial = [search] {
        // The text begins ten serials whatever the number of records, so the result stays the same
        // size and the figure shows the cost of the search itself.
        search->setText(QStringLiteral("QVP-0000"));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(search, &enter);
    };
    const std::function<void()> clear = [] { click(visibleButton(QStringLiteral("records-clear-filters")), "Clear filters"); };
    out["serialFilter"] = co_await recordRounds(bySerial, clear, "the serial filter", "the cleared filters");

    auto* status = qobject_cast<QComboBox*>(visibleWidget(QStringLiteral("records-status")));
    if (!status || status->findData(QStringLiteral("failed")) < 0)
        throw std::runtime_error("no status filter");
    const std::function<void()> byStatus = [status] {
        const int index = status->findData(QStringLiteral("failed"));
        status->setCurrentIndex(index);
        // Setting the index from code does not emit activated(), which Qt keeps for a choice made
        // by the user, so it is emitted by hand.
        Q_EMIT status->activated(index);
    };
    out["statusFilter"] = co_await recordRounds(byStatus, clear, "the status filter", "the cleared filters");

    const std::function<void()> next = [] { click(visibleButton(QStringLiteral("records-next")), "Next page"); };
    const std::function<void()> previous = [] { click(visibleButton(QStringLiteral("records-previous")), "Previous page"); };
    out["nextPage"] = co_await recordRounds(next, previous, "the next page", "the previous page");
    out["deletePreview"] = co_await deletePreviewRounds();
    // Closes the storage page and the records page under it, so the window is back on the Scripts
    // page for the next part.
    co_await closeRecordPages();
    out["records"] = records;
    co_return out;
}

// One size per process (--records-at N, from scale_benchmark.sh): the records are saved
// beside the program's store, which the page then opens fresh, as a new session does. With
// --records-baseline, the figures of the small size's run are compared with these.
QCoro::Task<void> ScaleBenchmark::runRecords()
{
    // --records-at wins, then --records, then 10000.
    const int at = scaleOption("--records-at", scaleOption("--records", 10000));
    co_await pressWhenShown(QStringLiteral("navItem_script"), "the Scripts page");
    QElapsedTimer filling;
    filling.start();
    co_await fillRecords(0, at);
    // The time for saving is kept apart from the measured actions and reported as "fillMs".
    const qint64 fillMs = filling.elapsed();
    scaleLine(QStringLiteral("run records: %1 saved with their reports in %2 s").arg(at).arg(fillMs / 1000.0, 0, 'f', 1));
    Json measured = co_await recordActions(at);
    measured["fillMs"] = fillMs;
    // Stored under its own key in each run. The result file of the small size's process can
    // therefore be given to the large one as --records-baseline.
    _result["recordsAt"] = measured;
    const int baselineAt = g_arguments.indexOf(QStringLiteral("--records-baseline"));
    if (baselineAt >= 0 && baselineAt + 1 < g_arguments.size()) {
        QFile baselineFile(g_arguments[baselineAt + 1]);
        if (!baselineFile.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read the small size's figures " + g_arguments[baselineAt + 1].toStdString());
        // The fallback is an empty object, so a file without this entry reaches the check below
        // and gets a clear message.
        const Json atSmall = parseJsonOrDiscard(QString::fromUtf8(baselineFile.readAll())).value("recordsAt", Json::object());
        if (!atSmall.contains("records"))
            throw std::runtime_error("the small size's figures hold no run records");
        Json records{{"small", atSmall["records"]}, {"large", at}, {"fillMs", fillMs}};
        // The names must be the keys that recordActions() fills in, because they are used to look
        // up both results.
        for (const char* action : {"open", "serialFilter", "statusFilter", "nextPage", "deletePreview"})
            records[action] = scaleCompared((std::string("records ") + action).c_str(), atSmall[action], measured[action]);
        _result["records"] = records;
    }
    write();
}

QCoro::Task<Json> ScaleBenchmark::logActions(int records)
{
    // Replaces the simulator's whole log before the page asks for it. The second size therefore
    // does not add to the records of the first.
    FakeVendorCanDevice::instance().simulator().state().log = benchLog(records);
    // --log-seconds 0 means no time limit, expressed as the largest possible number of
    // milliseconds.
    const qint64 budgetMs = scaleOption("--log-seconds", 120) > 0 ? qint64(scaleOption("--log-seconds", 120)) * 1000
                                                                   : std::numeric_limits<qint64>::max();
    Json out;
    // The page loads ten rows at a time, so a log of 4 records shows 4 at first and a longer one
    // 10.
    const int first = std::min(10, records);
    const qint64 rssBefore = process_figures::statusKb("VmRSS:");
    LogView* view = scaleLogView();
    std::function<void()> open;
    // At the second size the Log page is already open, and the refresh button starts the reading
    // over. The first size comes from the navigation, so its first page includes opening the view.
    if (view && view->isVisible())
        open = [view] { view->refreshButton()->click(); };
    else
        open = [] { click(visibleButton(QStringLiteral("navItem_logs")), "the Log page"); };
    const std::function<bool()> firstShown = logShows(first);
    out["firstPage"] = co_await scaleMeasure(open, firstShown, "the first page of the log");
    const qint64 rssFirst = process_figures::statusKb("VmRSS:");

    Json pages = Json::array();
    QElapsedTimer reading;
    reading.start();
    int rows = first;
    // The time is looked at between pages, so the page under way is always finished and the total
    // can run slightly over the budget.
    while (rows < records && reading.elapsed() < budgetMs) {
        // The last page may be short: with 95 rows of 98 read, the next expected count is 98 and
        // not 105. logShows() needs the exact number.
        const int expected = std::min(rows + 10, records);
        const std::function<void()> next = [] { askForTheNextLogPage(); };
        const std::function<bool()> shown = logShows(expected);
        Json page = co_await scaleMeasure(next, shown, "the next page of the log", kPageSettle);
        page["rows"] = expected;
        pages.push_back(std::move(page));
        rows = expected;
    }
    const qint64 rssRead = process_figures::statusKb("VmRSS:");
    // The figure of a page at this size: the mean of the last ten pages, the longest stall
    // of any page.
    out["nextPage"] = Json{{"wallMs", qint64(lastPagesMean(pages, "wallMs", 10))},
                           {"stallMs", qint64(lastPagesMean(pages, "stallMs", 10))},
                           {"rssKb", rssRead},
                           {"longestStallMs", pagesMax(pages, "stallMs")},
                           {"longestWallMs", pagesMax(pages, "wallMs")}};
    out["rowsRead"] = rows;
    // False when the time ran out first. The figures of a page then belong to the rows read, not
    // to the size asked for.
    out["complete"] = rows == records;
    out["readingMs"] = reading.elapsed();
    out["rssBeforeKb"] = rssBefore;
    // The growth since the first page divided by the rows added since then. A growth of 4995 KB
    // over 9990 rows gives 512 bytes a record. Without a further page there is nothing to divide
    // by, and the figure is -1.
    out["rssPerRecordBytes"] = rows > first ? double(rssRead - rssFirst) * 1024.0 / double(rows - first) : -1.0;
    out["pages"] = pages;
    scaleLine(QStringLiteral("log of %1: %2 rows read in %3 s%4")
             .arg(records)
             .arg(rows)
             .arg(reading.elapsed() / 1000.0, 0, 'f', 1)
             .arg(rows == records ? QString() : QStringLiteral(" (stopped at the time limit)")));

    // Narrow first and wide second, so that both are real changes of layout and the window is wide
    // again for whatever follows.
    out["narrow"] = co_await resizeWindow(420, ResponsiveLayout::mobile, "the narrow layout");
    out["wide"] = co_await resizeWindow(1360, ResponsiveLayout::desktop, "the wide layout");
    co_return out;
}

QCoro::Task<void> ScaleBenchmark::runLog()
{
    const int small = scaleOption("--small-log", 100);
    // benchLog() puts one entry before the records, so the highest index equals this count and has
    // to fit the index the page asks with.
    const int large = scaleOption("--log", 10000);
    // The log index the BMS is asked for is 16 bits wide.
    if (large > 65534)
        throw std::runtime_error("the log holds at most 65534 records here");
    const Json atSmall = co_await logActions(small);
    // Runs in the same process after the small size, so its resident memory also includes what
    // that run left behind. The memory per record does not suffer from this, as it is taken from
    // growth during the reading.
    const Json atLarge = co_await logActions(large);
    Json log{{"small", small}, {"large", large}};
    for (const char* action : {"firstPage", "nextPage", "narrow", "wide"})
        log[action] = scaleCompared((std::string("log ") + action).c_str(), atSmall[action], atLarge[action]);
    // These are set side by side without a ratio, since a yes or no and a row count would gain
    // nothing from one.
    for (const char* figure : {"rowsRead", "complete", "readingMs", "rssPerRecordBytes"}) {
        log[figure] = Json{{"small", atSmall[figure]}, {"large", atLarge[figure]}};
    }
    log["pagesSmall"] = atSmall["pages"];
    log["pagesLarge"] = atLarge["pages"];
    scaleLine(QStringLiteral("log: %1 bytes of resident memory per record at %2 rows")
             .arg(atLarge["rssPerRecordBytes"].get<double>(), 0, 'f', 0)
             .arg(atLarge["rowsRead"].get<int>()));
    _result["log"] = log;
    write();
}

QCoro::Task<Json> ScaleBenchmark::openPack(const QByteArray& bytes, const QString& fileName)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/quorvane-scale");
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(fileName);
    QFile file(path);
    // A short write counts as a failure too, because a pack cut off in the middle would be
    // measured as a smaller or broken one. Closing below hands the buffered bytes to the file
    // before the program reads it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("could not write the pack " + path.toStdString());
    file.close();
    // Remembered so that the new pack's readiness can be told from that of the pack already open.
    const QString before = scaleScripts().sessionId();
    co_await pressWhenShown(QStringLiteral("pack-open"), "the open button");
    QFileDialog* dialog = nullptr;
    // The condition also acts: if the program asks whether to discard the open pack, it confirms,
    // as the file dialog appears only after that. It sets the local pointer by reference, which
    // the steps below then use.
    const std::function<bool()> asked = [&dialog] {
        if (QAbstractButton* discard = visibleButton(QStringLiteral("pack-discard-confirm")))
            discard->click();
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(widget); d && d->isVisible() && d->objectName() == QLatin1String("packOpenDialog"))
                dialog = d;
        return dialog != nullptr;
    };
    co_await expect(asked, "the open dialog");
    // Qt's own dialog has a name field that can be filled directly. If it cannot be found, the
    // file is selected through the dialog's interface.
    if (auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        field->setText(path);
    else
        dialog->selectFile(path);
    // From the choice of the file to the page's ready.
    const std::function<void()> choose = [dialog] { QMetaObject::invokeMethod(dialog, "accept"); };
    const std::function<bool()> ready = [before] {
        ScriptViewModel& model = scaleScripts();
        // Throwing from the condition ends the measurement with the pack's own message instead of
        // waiting out the ten minutes.
        if (model.errorCode())
            throw std::runtime_error("the pack failed: " + model.errorCode()->toStdString() + " "
                                     + model.errorMessage().value_or(QString()).toStdString());
        // Both tests are needed. The old session may still be ready just after the choice, and a
        // new session exists before its page has reported ready.
        return model.sessionId() != before && model.ready();
    };
    Json figures = co_await scaleMeasure(choose, ready, "the pack to report ready");
    figures["treeRssKb"] = process_figures::treeRssKb();
    figures["bytes"] = bytes.size();
    co_return figures;
}

QCoro::Task<void> ScaleBenchmark::runPack()
{
    // By default the large pack is as big as the codec allows, and a larger request is refused
    // before anything is opened.
    const int largeBytes = scaleOption("--pack-bytes", int(PackPackageCodec::maxFileBytes));
    const int smallBytes = scaleOption("--small-pack-bytes", 4096);
    if (largeBytes > PackPackageCodec::maxFileBytes)
        throw std::runtime_error("the codec takes at most 16 MiB");
    co_await pressWhenShown(QStringLiteral("navItem_script"), "the Scripts page");
    // The example pack the program ships, as a user opens it, or one made at the small size.
    QByteArray small;
    if (g_arguments.contains(QStringLiteral("--small-pack-example"))) {
        QFile example(AppAssets::path(QStringLiteral("pack_script/example.bms-pack.js")));
        if (!example.open(QIODevice::ReadOnly))
            throw std::runtime_error("could not read the example pack");
        small = example.readAll();
    } else {
        // Made without reading any file. --small-pack-bytes takes effect only here, as the example
        // pack keeps its own size.
        small = benchPack("bench.small", smallBytes);
    }
    const QByteArray large = benchPack("bench.large", largeBytes);
    scaleLine(QStringLiteral("pack: %1 bytes against %2").arg(large.size()).arg(small.size()));
    // The engine's first start is the first pack page's figure (startup_benchmark.sh): a
    // small pack first, then each size.
    const Json warm = co_await openPack(small, QStringLiteral("warm.bms-pack.js"));
    // The same bytes as the warm-up, so the difference between the two figures is the cost of the
    // first start and not of the pack.
    const Json atSmall = co_await openPack(small, QStringLiteral("small.bms-pack.js"));
    const Json atLarge = co_await openPack(large, QStringLiteral("large.bms-pack.js"));
    // Opened again: what the first open made is let go of as the second starts.
    const Json again = co_await openPack(large, QStringLiteral("large-again.bms-pack.js"));
    // The program's limit; the robot waits longer (monitor_session.cpp).
    Json pack{{"warmUp", warm}, {"mountLimitMs", PackWebView::kMountLimit.count()}, {"again", again}};
    pack["open"] = scaleCompared("pack open to ready", atSmall, atLarge);
    // Close to zero if the memory of the first large pack was given back or used again, and
    // clearly positive if it was kept. It can be negative.
    pack["rssKeptKb"] = again["rssKb"].get<qint64>() - atLarge["rssKb"].get<qint64>();
    scaleLine(QStringLiteral("pack opened again: %1 ms, stall %2 ms, resident %3 MB after it against %4 MB after the first")
                  .arg(again["wallMs"].get<qint64>())
                  .arg(again["stallMs"].get<qint64>())
                  .arg(again["rssKb"].get<qint64>() / 1024)
                  .arg(atLarge["rssKb"].get<qint64>() / 1024));
    // scaleCompared() forms ratios for wall, stall and the process's own memory only, so this one
    // is added to its result afterwards.
    pack["open"]["treeRssRatio"] = scaleRatio(atLarge, atSmall, "treeRssKb");
    _result["pack"] = pack;
    write();
}
