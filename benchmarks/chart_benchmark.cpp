// Measures the chart page at its largest: a day of samples (86,400, one a second) of a
// 32-cell, 8-sensor pack in the chart model, then one sampler tick (record, reduce to
// 1,400 buckets, axis ranges) and one redraw of the three charts at 1,400 buckets, plus
// the memory the samples take and the time a full-day export takes. Prints JSON (and
// writes it to the file given as the first argument). Run offscreen:
//   QT_QPA_PLATFORM=offscreen build/bin/chart_benchmark [result.json] [--no-export]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include "core/json.h"
#include "generated/app_localizations.h"
#include "model/bms_model/dynamic_data.h"
#include "view/app_theme.h"
#include "view/pages/chart/time_series_chart.h"
#include "view_model/chart_view_model.h"

namespace {
using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// CPU time of this thread: what a redraw costs itself, without the waits of a busy machine.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

qint64 rssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

DynamicData sample(int second, const QDateTime& start)
{
    DynamicData data;
    data.serial = QStringLiteral("ZWB-100432");
    data.version.hardwareVersion = QStringLiteral("2.1");
    data.version.firmwareVersion = QStringLiteral("5.14");
    data.time = start.addSecs(second);
    const double phase = second / 600.0;
    data.baseInfo.voltageMv = 105000 + int(2000 * std::sin(phase));
    data.baseInfo.currentMa = int(30000 * std::sin(phase * 3)) + (second % 997 == 0 ? 90000 : 0);
    data.baseInfo.socPercent = 50 + int(40 * std::sin(phase / 10));
    data.baseInfo.remainingCapacityMah = 50000;
    data.baseInfo.fullChargeCapacityMah = 100000;
    data.baseInfo.highestTemperatureC = 30 + 5 * std::sin(phase);
    data.baseInfo.lowestTemperatureC = 24 + 3 * std::sin(phase);
    data.baseInfo.mosTemperatureC = 35 + 8 * std::sin(phase * 2);
    data.baseInfo.batteryStatus = BmsState((1u << 24) | (1u << 25));
    QList<int> cells;
    for (int c = 0; c < 32; ++c)
        cells << 3300 + int(40 * std::sin(phase + c)) + (c * 7 + second) % 5;
    data.setCellVoltage(cells);
    QList<double> temperatures;
    for (int t = 0; t < 8; ++t)
        temperatures << 25 + 4 * std::sin(phase + t) + 0.1 * (second % 3);
    data.setTemperature(temperatures);
    data.cellBalance = QList<int>(64, 0);
    data.cellBalance[second % 32] = 1;
    return data;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    AppTheme::apply(AppTheme::lightTheme());
    const bool exportToo = !app.arguments().contains(QStringLiteral("--no-export"));
    const int kSamples = 86400;

    QTemporaryDir exportDir;
    const QString exportPath = exportDir.filePath(QStringLiteral("day.xlsx"));
    ChartViewModel model({.subscribe = {},
                          .chooseFile = [exportPath](QWidget*, QString, QString) -> QCoro::Task<std::optional<QString>> {
                              co_return std::optional<QString>(exportPath);
                          }});
    model.setMaxPoints(ChartViewModel::kMaxBuckets);
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-kSamples);
    // The first result names the charted device (and starts its empty recording).
    model.dynamicDataOnListen(sample(0, start));
    const qint64 rssBefore = rssKb();
    auto fillStart = Steady::now();
    for (int i = 0; i < kSamples; ++i)
        model.recording().append(sample(i, start));
    const double fillMs = msSince(fillStart);
    const qint64 rssAfter = rssKb();

    // One tick at full capacity: the oldest sample goes, the newest comes, all is reduced.
    std::vector<double> ticks;
    for (int i = 0; i < 30; ++i) {
        model.dynamicDataOnListen(sample(kSamples + i, start));
        auto t = Steady::now();
        model._timerCallback();
        ticks.push_back(msSince(t));
    }
    std::vector<double> reductions;
    for (int i = 0; i < 30; ++i) {
        auto t = Steady::now();
        model.sampleData();
        reductions.push_back(msSince(t));
    }

    // The three charts as the page builds them, at the width of 1,400 buckets.
    const int width = ChartViewModel::kMaxBuckets + 86;
    QList<TimeSeriesChart*> charts = {
        new TimeSeriesChart({{ChartSeriesKey::current, AppColorToken::warning}}, 0),
        new TimeSeriesChart({{ChartSeriesKey::temperatureMin, AppColorToken::minimum},
                             {ChartSeriesKey::temperatureMax, AppColorToken::maximum},
                             {ChartSeriesKey::temperatureMos, AppColorToken::warning}},
                            1),
        new TimeSeriesChart({{ChartSeriesKey::cellVoltageMin, AppColorToken::minimum},
                             {ChartSeriesKey::cellVoltageMax, AppColorToken::maximum}},
                            0)};
    // The application has drawn text before any chart page shows: the font machinery's
    // start (fontconfig, the first font engine) is not part of a chart's redraw.
    {
        QImage scratch(64, 32, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&scratch);
        painter.drawText(scratch.rect(), QStringLiteral("12:00 3.3"));
    }
    const qint64 t0 = model.chartTimeMin()->toMSecsSinceEpoch();
    const qint64 t1 = model.chartTimeMax()->toMSecsSinceEpoch();
    const double ranges[3][2] = {{model.currentAxisMin(), model.currentAxisMax()},
                                 {model.temperatureAxisMin(), model.temperatureAxisMax()},
                                 {model.voltageAxisMin(), model.voltageAxisMax()}};
    for (int i = 0; i < 3; ++i) {
        charts[i]->resize(width, 240);
        charts[i]->setData(&model.showData(), t0, t1, ranges[i][0], ranges[i][1]);
    }
    auto redraw = [&](qreal dpr) {
        QImage canvas(QSize(width, 240) * dpr, QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(dpr);
        // Touched once before: a window's backing store is in memory when a chart redraws.
        canvas.fill(Qt::transparent);
        std::pair<std::vector<double>, std::vector<double>> times; // wall, thread CPU
        for (int round = 0; round < 30; ++round) {
            auto t = Steady::now();
            const double cpu = threadCpuMs();
            for (TimeSeriesChart* chart : charts) {
                canvas.fill(Qt::transparent);
                chart->render(&canvas);
            }
            times.first.push_back(msSince(t));
            times.second.push_back(threadCpuMs() - cpu);
        }
        return times;
    };
    const auto [redraws, redrawsCpu] = redraw(1.0);
    const std::vector<double> redrawsHiDpi = redraw(2.0).first;
    constexpr double kFrameMs = 16.7;

    Json result = {
        {"samples", model.saveData().size()},
        {"cells", 32},
        {"temperaturePoints", 8},
        {"buckets", model.maxPoints()},
        {"shownPoints", model.showData().size()},
        {"fillMs", fillMs},
        {"sampleMemoryBytes", model.saveData().memoryBytes()},
        {"rssGrowthKb", rssAfter - rssBefore},
        {"tickMedianMs", median(ticks)},
        {"tickMaxMs", *std::max_element(ticks.begin(), ticks.end())},
        {"reductionMedianMs", median(reductions)},
        {"redrawThreeChartsMedianMs", median(redraws)},
        {"redrawThreeChartsMaxMs", *std::max_element(redraws.begin(), redraws.end())},
        {"redrawThreeChartsCpuMedianMs", median(redrawsCpu)},
        {"redrawThreeChartsCpuMaxMs", *std::max_element(redrawsCpu.begin(), redrawsCpu.end())},
        // The first redraw of the process: the first use of the chart's font size and pens.
        {"redrawThreeChartsFirstCpuMs", redrawsCpu.front()},
        {"redrawThreeChartsAt2xMedianMs", median(redrawsHiDpi)},
        {"frameBudgetMs", kFrameMs},
        // The floor of a redraw is the frame it must fit in.
        {"redrawMaxToFrame", *std::max_element(redraws.begin(), redraws.end()) / kFrameMs},
        {"redrawCpuMaxToFrame", *std::max_element(redrawsCpu.begin(), redrawsCpu.end()) / kFrameMs},
    };
    if (exportToo) {
        auto t = Steady::now();
        const std::optional<QByteArray> bytes = model.genExcelData();
        result["exportFullDayMs"] = msSince(t);
        result["exportFullDayBytes"] = bytes ? bytes->size() : 0;
        result["rssAfterExportKb"] = rssKb();

        // The same through the Save button: the press snapshots the recording and hands the
        // rest to a worker; a timer of the loop notes its longest wait for a turn.
        QWidget page;
        model.init(&page, AppLocalizations::current());
        bool done = false;
        double longestGapMs = 0;
        auto lastTurn = Steady::now();
        QTimer turns;
        turns.setInterval(1);
        QObject::connect(&turns, &QTimer::timeout, [&] {
            longestGapMs = std::max(longestGapMs, msSince(lastTurn));
            lastTurn = Steady::now();
        });
        auto saveStart = Steady::now();
        QCoro::Task<void> saving = [](ChartViewModel& m, bool& finished) -> QCoro::Task<void> {
            co_await m.onSaveDataPressed();
            finished = true;
        }(model, done);
        result["savePressOnLoopMs"] = msSince(saveStart);
        result["savePressOnLoopToFrame"] = result["savePressOnLoopMs"].get<double>() / kFrameMs;
        lastTurn = Steady::now();
        turns.start();
        // Untimed, so that it sleeps until the next event (the timed form returns at once).
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        turns.stop();
        result["saveFullDayMs"] = msSince(saveStart);
        result["saveLongestLoopWaitMs"] = longestGapMs;
        result["saveLongestLoopWaitToFrame"] = longestGapMs / kFrameMs;
        result["saveFullDayBytes"] = QFileInfo(exportPath).size();
    }
    qDeleteAll(charts);
    const QString text = QString::fromStdString(result.dump(2));
    QTextStream(stdout) << text << "\n";
    if (argc > 1 && !QString::fromLocal8Bit(argv[1]).startsWith(QLatin1String("--"))) {
        QFile out(QString::fromLocal8Bit(argv[1]));
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(text.toUtf8() + "\n");
    }
    return 0;
}
