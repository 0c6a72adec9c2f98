/*
 * Exercises the chart view model, its sample store and the spreadsheet export together. Records
 * arrive either from a simulated BMS, whose result stream is connected to the model, or straight
 * from a test that builds them, and virtual time is stepped forward so that one sample a second is
 * recorded. The tests then read the stored samples, the reduced points, the axis ranges and the
 * messages shown on the page. Saved workbooks are read back from disk and compared with text built
 * here independently of the generator, so a change of export format has to be made in both places.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "support/full_disk.h"
#include "support/work_teardown.h"
#include "fakes/null_bms_model_telemetry.h"
#include "generated/app_localizations.h"
#include "model/bms_model/bms_model.h"
#include "sim_standard_handlers.h"
#include "support/sim_fixture.h"
#include "support/sync_await.h"
#include "support/workbook_reader.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/global_progress.h"
#include "view_model/chart_view_model.h"
#include "view_model/excel_generator.h"
#include "support/qstring_printer.h"

namespace {
const AppLocalizationsEn kEn;
const AppLocalizationsZh kZh;

// A save dialog the test answers: records what it was asked and gives the set answer.
struct ScriptedChooser {
    // Left unset, this answers the dialog as a user who cancelled it. A test sets it before
    // pressing save, since the lambda reads it only when the dialog is asked for.
    std::optional<QString> answer;
    // Counts up over the whole test and is not reset between cases, so callers compare it with the
    // value they noted before the press.
    int asked = 0;
    QString title;
    QString suggested;
    ChartViewModel::SaveFileChooser chooser()
    {
        // The lambda holds a pointer to this object and writes the questions back into it, so the
        // chooser must stay at its address and outlive the model that keeps the function.
        return [this](QWidget*, QString t, QString name) -> QCoro::Task<std::optional<QString>> {
            ++asked;
            title = t;
            suggested = name;
            co_return std::optional<QString>(answer);  // a copy: co_return moves from a member
        };
    }
};

// A record with the given extremes (cell voltages and temperatures around them).
DynamicData record(const QString& serial, int currentMa, int cellLow, int cellHigh, double tLow, double tHigh,
                   double mos)
{
    DynamicData data;
    data.serial = serial;
    data.baseInfo.currentMa = currentMa;
    data.baseInfo.mosTemperatureC = mos;
    // The middle cell is the integer mean and so lies between the other two, which leaves cellLow
    // and cellHigh as the extremes: 3300 and 3350 give cells 3300, 3325 and 3350. Callers pass the
    // lower value first.
    data.setCellVoltage({cellLow, (cellLow + cellHigh) / 2, cellHigh});
    data.setTemperature({tLow, tHigh});
    return data;
}

// The text a spreadsheet reader should find for a sample, built from the record's fields
// the way the export promises (flag names as the export spells them).
QStringList expectedRow(const DynamicData& d)
{
    static const char* kFlags[] = {
        "overVoltage", "underVoltage", "dichargeOvercurrent", "dichargeOverload", "chargeOvercurrent",
        "shortCircuit", "permanentError", "lowTemperatureCharging", "highTemperatureCharging",
        "lowTemperatureDischarging", "highTemperatureDischarging", "totalVoltageTooHigh", "totalVoltageTooLow",
        "largeVoltageDifference", "lowInsulationResistance", "mosHighTemperature",
        "analogFrontEndCommunicationError", "e2promError", "rtcError", "dischargeMosDamage", "chargeMosDamage",
        "prechargeMosDamage", "reserved", "dischargeMos", "chargeMos", "prechargeMos",
        "vibrationStateWithin5Seconds", "chargingSignal", "dischargingSignal"};
    // Pairs with the names above by position, not by bit number. Bits 7 and 27 have no name and
    // are left out, so the two numberings drift apart: entry 7, lowTemperatureCharging, reads bit
    // 8, and entry 26, vibrationStateWithin5Seconds, reads bit 28.
    static const int kBits[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                                25, 26, 28, 29, 30};
    // NaN is spelled out here because QString::number would write it in lower case. Other values
    // get exactly one decimal, so 25.26 becomes "25.3" and 25 becomes "25.0".
    auto t = [](double c) { return std::isnan(c) ? QStringLiteral("NaN") : QString::number(c, 'f', 1); };
    QStringList flags;
    // The bound is the length of both arrays. Adding a flag means extending the names, the bits
    // and this number together.
    for (int i = 0; i < 29; ++i)
        flags << QStringLiteral("%1: %2").arg(QLatin1String(kFlags[i])).arg(d.baseInfo.batteryStatus.flagAt(kBits[i]));
    QStringList balance;
    for (int b : d.cellBalance)
        balance << QString::number(b);
    // These 13 columns are fixed; the cells and then the temperatures follow, so a row has 13 +
    // cells + temperatures entries. Tests index into this order: 2 is the current, 8 the MOS
    // temperature, 9 the flags and 10 the balance list. The time is written in local time,
    // whatever zone the record holds.
    QStringList row = {d.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                       QString::number(d.baseInfo.voltageMv), QString::number(d.baseInfo.currentMa),
                       QString::number(d.baseInfo.socPercent), QString::number(d.baseInfo.remainingCapacityMah),
                       QString::number(d.baseInfo.fullChargeCapacityMah), t(d.baseInfo.highestTemperatureC),
                       t(d.baseInfo.lowestTemperatureC), t(d.baseInfo.mosTemperatureC), flags.join(QStringLiteral(", ")),
                       QLatin1Char('[') + balance.join(QStringLiteral(", ")) + QLatin1Char(']'),
                       QString::number(d.cellVoltageMax()), QString::number(d.cellVoltageMin())};
    for (int v : d.cellVoltage())
        row << QString::number(v);
    for (double c : d.temperature())
        row << t(c);
    return row;
}

// Turns one row of the read workbook into strings. An empty cell arrives as null and becomes an
// empty string instead of being skipped, so that list positions stay equal to column positions.
QStringList texts(const Json& row)
{
    QStringList out;
    for (const Json& v : row)
        out << (v.is_null() ? QString() : QString::fromStdString(v.get<std::string>()));
    return out;
}

// Joins a simulated BMS, the BMS model, a visible page and the chart model. The chart model's
// options capture the BMS model and the chooser, so both are declared before it and are destroyed
// after it. Construction only prepares the parts; no data flows until a test calls attach(), which
// lets tests look at the state before the first result.
class ChartModelTest : public SimFixture {
protected:
    ChartModelTest()
    {
        installStandardHandlers(sim);
        bms.setConsentGate([] { return true; });
        page.resize(800, 600);
        page.show();
        model.init(&page, kEn);
    }
    ~ChartModelTest() override
    {
        // The BMS work is stopped and waited out first, while the page and the chart model that
        // its signals reach still exist. Only then is the chart model disposed.
        stopAndWaitOut(bms);
        model.dispose();
    }

    // Starts the BMS model on the simulated transport and returns once the first result has made
    // the charts ready. It has to return void because a fatal gtest assertion leaves the function
    // with a plain return.
    void attach()
    {
        bms.init(&transport);
        // Steps virtual time only as far as needed, up to 5 seconds. No sample has been recorded
        // yet at that point, which is why seconds(5) afterwards yields exactly five.
        ASSERT_TRUE(vc.clock.advanceUntil([this] { return model.chartReady(); }, Millis(5000)));
    }
    void seconds(int n) { vc.clock.advance(Millis(1000 * n)); }
    // Gives an empty string when no bar is up, so a comparison fails cleanly instead of crashing.
    // The const_cast is there because the host lookup takes a mutable widget.
    QString snackBar() const
    {
        AppSnackBar* bar = AppSnackBarHost::of(const_cast<QWidget*>(&page)).current();
        return bar ? bar->message() : QString();
    }
    // Dereferences the current bar without testing it, so call this only after a message is known
    // to be showing.
    AppFeedbackTone snackTone() const { return AppSnackBarHost::of(const_cast<QWidget*>(&page)).current()->tone(); }

    NullBmsModelTelemetry telemetry;
    BmsModel bms{&telemetry};
    QWidget page;
    ScriptedChooser chooser;
    // The connection uses the receiver as its context object, so Qt drops it when the receiver is
    // destroyed and the handler cannot run on a dead model.
    ChartViewModel model{{.subscribe =
                              [this](QObject* receiver, std::function<void(const DynamicData&)> handler) {
                                  return QObject::connect(&bms, &BmsModel::dynamicDataStream, receiver,
                                                          std::move(handler));
                              },
                          .chooseFile = chooser.chooser()}};
};

// A model fed by hand, one record per virtual second.
class ChartReductionTest : public ::testing::Test {
protected:
    // Hands over one record and lets a full second pass, during which exactly one sample is added.
    // Tests rely on this: the number of calls equals the number of stored samples until the
    // capacity is reached.
    void feed(const DynamicData& data)
    {
        model.dynamicDataOnListen(data);
        vc.clock.advance(Millis(1000));
    }
    // Declared before the model so that virtual time is in force when the model is built and
    // remains so until it is gone.
    ScopedVirtualClock vc;
    ChartViewModel model{{}};
};
} // namespace

// Follows one recording from the first result through a change of values to a disconnection,
// checking after each stage what was stored and what is drawn.
TEST_F(ChartModelTest, RecordsTheSimulatedBmsOnceASecondAndFollowsItsValues)
{
    EXPECT_FALSE(model.chartReady());
    attach();
    EXPECT_EQ(snackBar(), QStringLiteral("Chart data cleared")) << "the first result starts a recording";
    EXPECT_EQ(snackTone(), AppFeedbackTone::warning);
    EXPECT_EQ(model.chartedSerial(), QStringLiteral("ZWB-1234"));

    seconds(5);
    ASSERT_EQ(model.saveData().size(), 5u);
    ASSERT_EQ(model.showData().size(), 5u) << "without a width every sample is a point";
    const SimBmsState& s = sim.state();
    const ChartPoint& last = model.showData().back();
    EXPECT_EQ(last.value(ChartSeriesKey::current), s.baseInfo.currentMa);
    EXPECT_EQ(last.value(ChartSeriesKey::cellVoltageMax), 3324);
    EXPECT_EQ(last.value(ChartSeriesKey::cellVoltageMin), 3318);
    EXPECT_NEAR(last.value(ChartSeriesKey::temperatureMax), 27.4, 1e-9);
    EXPECT_NEAR(last.value(ChartSeriesKey::temperatureMin), 24.9, 1e-9);
    EXPECT_NEAR(last.value(ChartSeriesKey::temperatureMos), 31.0, 1e-9);
    // The current axis has a margin of 200 on both sides and is then stretched to include zero.
    // With a steady current c of -200 or lower, c + 200 does not rise above zero, so the upper end
    // is 0. Once 8400 has been sampled, the upper end is 8400 + 200 = 8600.
    EXPECT_EQ(model.currentAxisMin(), s.baseInfo.currentMa - 200);
    EXPECT_EQ(model.currentAxisMax(), 0) << "the current axis always holds zero";
    // Voltages get a margin of 50, giving 3268 to 3374 here, and temperatures one of 5. The MOS
    // reading of 31.0 exceeds the highest cell temperature of 27.4, so the axis ends at 36.0 and
    // not at 32.4.
    EXPECT_EQ(model.voltageAxisMin(), 3318 - 50);
    EXPECT_EQ(model.voltageAxisMax(), 3324 + 50);
    EXPECT_NEAR(model.temperatureAxisMin(), 24.9 - 5, 1e-9);
    EXPECT_NEAR(model.temperatureAxisMax(), 31.0 + 5, 1e-9) << "the MOS temperature widens the axis too";
    for (std::size_t i = 1; i < model.saveData().size(); ++i)
        EXPECT_GT(model.saveData().point(i).timeMs, model.saveData().point(i - 1).timeMs) << "a new result each second";

    // The simulator's values change: the next samples carry them.
    sim.state().baseInfo.currentMa = 8400;
    seconds(2);
    EXPECT_EQ(model.showData().back().value(ChartSeriesKey::current), 8400);
    EXPECT_EQ(model.currentAxisMax(), 8600);
    EXPECT_EQ(model.saveData().size(), 7u) << "a change of values is no change of device";

    // Disconnected: the last result is recorded again every second with its old time.
    bms.deinit();
    // The baseline is read only after this short wait, so a sample that falls within it counts in
    // "before" and not among the three expected below.
    vc.clock.advance(Millis(200));
    const std::size_t before = model.saveData().size();
    const qint64 lastTime = model.saveData().point(before - 1).timeMs;
    seconds(3);
    ASSERT_EQ(model.saveData().size(), before + 3);
    for (std::size_t i = before; i < before + 3; ++i)
        EXPECT_EQ(model.saveData().point(i).timeMs, lastTime);
    EXPECT_TRUE(model.chartReady()) << "the charts stay after a disconnection";
}

// A recording belongs to one device layout: a new serial number, a different number of cells or a
// different number of temperature points each has to discard the old samples and tell the user.
TEST_F(ChartModelTest, AnotherDeviceIdentityStartsANewRecordingWithItsMessage)
{
    struct Case {
        const char* what;
        std::function<void(SimBmsState&)> change;
    };
    const Case cases[] = {
        {"another serial number", [](SimBmsState& s) { s.serialNumber += 1; }},
        {"one cell more", [](SimBmsState& s) { s.cellVoltagesMv.push_back(3300); }},
        {"one temperature point less", [](SimBmsState& s) { s.temperatures.pop_back(); }},
    };
    // Attached once for the whole table, so the changes add up: starting from 16 cells and 4
    // temperature points, the last case runs with another serial number, 17 cells and 3 points.
    attach();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seconds(3);
        ASSERT_GE(model.saveData().size(), 3u);
        // Replaces the message left by the previous clearing. Without it the wait below would be
        // satisfied at once by the old text and prove nothing.
        showAppSnackBar(&page, QStringLiteral("other"), AppFeedbackTone::info);
        c.change(sim.state());
        ASSERT_TRUE(vc.clock.advanceUntil([this] { return snackBar() == QStringLiteral("Chart data cleared"); },
                                          Millis(3000)));
        // One sample is allowed because the clearing and the first recording of the new device can
        // both happen before the wait notices the message.
        EXPECT_LE(model.saveData().size(), 1u) << "the old device's samples are gone";
        seconds(2);
        const DynamicData newest = model.saveData().sample(model.saveData().size() - 1);
        EXPECT_EQ(newest.cellVoltage().size(), int(sim.state().cellVoltagesMv.size()));
        EXPECT_EQ(newest.temperature().size(), int(sim.state().temperatures.size()));
    }
}

TEST_F(ChartModelTest, ClearEmptiesTheRecordingSilentlyAndTheNextTickRedraws)
{
    attach();
    seconds(4);
    // A known message is put up first, so that finding it unchanged at the end shows that no other
    // message took its place.
    showAppSnackBar(&page, QStringLiteral("other"), AppFeedbackTone::info);
    model.onClearDataPressed();
    EXPECT_TRUE(model.saveData().empty());
    EXPECT_TRUE(model.showData().empty());
    seconds(1);
    EXPECT_EQ(model.saveData().size(), 1u);
    EXPECT_EQ(model.showData().size(), 1u);
    EXPECT_EQ(snackBar(), QStringLiteral("other")) << "clearing says nothing";
}

// Checks the reduction against a plain recomputation. With n samples and at most m buckets, each
// bucket covers b = ceil(n / m) samples and yields two points, first the minima and then the
// maxima; when b is 1 the samples are passed through unchanged.
TEST_F(ChartReductionTest, BucketsKeepEveryMinimumAndMaximumAtTheBucketsFirstTime)
{
    struct Case {
        int maxPoints;
        int samples;
        std::size_t points;
    };
    // 2,000 samples on 1,400 buckets: two samples a bucket, two points each.
    const Case cases[] = {{1400, 2000, 2000}, {1400, 1400, 1400}, {0, 30, 30}, {4, 10, 8}, {1, 5, 2}, {3, 3, 3}};
    // Traced through: 10 samples on 4 buckets give b = 3, buckets starting at 0, 3, 6 and 9, and
    // so 8 points. 5 samples on 1 bucket give b = 5 and 2 points. A maximum of 0 turns the
    // reduction off, so 30 samples stay 30 points.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.maxPoints << " buckets, " << c.samples << " samples");
        model.chartDataInit();
        model.setMaxPoints(c.maxPoints);
        // The fields vary with different periods, so their extremes fall on different samples of a
        // bucket. With b = 3, the bucket of samples 3 to 5 has currents 9000, -400 and 0: its low
        // point carries -400 and its high point 9000, both at the time of sample 3.
        for (int i = 0; i < c.samples; ++i)
            feed(record(QStringLiteral("R"), i % 7 == 3 ? 9000 : -100 * (i % 5), 3300 - i % 3, 3320 + i % 4, 20 + i % 2,
                        30 - i % 3, 40));
        ASSERT_EQ(model.saveData().size(), std::size_t(c.samples));
        ASSERT_EQ(model.showData().size(), c.points);
        const std::size_t n = model.saveData().size();
        const std::size_t b = c.maxPoints > 0 ? (n + c.maxPoints - 1) / c.maxPoints : 1;
        if (b <= 1) {
            for (std::size_t i = 0; i < n; ++i)
                EXPECT_EQ(model.showData()[i], model.saveData().point(i));
            continue;
        }
        for (std::size_t bucket = 0; bucket * b < n; ++bucket) {
            const ChartPoint& low = model.showData()[2 * bucket];
            const ChartPoint& high = model.showData()[2 * bucket + 1];
            EXPECT_EQ(low.timeMs, model.saveData().point(bucket * b).timeMs);
            EXPECT_EQ(high.timeMs, low.timeMs);
            for (ChartSeriesKey key : kChartSeriesKeys) {
                double lo = INFINITY, hi = -INFINITY;
                // The last bucket may be short, and the limit keeps the scan inside the recording:
                // with 10 samples and b = 3 it holds only sample 9.
                for (std::size_t i = bucket * b; i < std::min(n, (bucket + 1) * b); ++i) {
                    lo = std::min(lo, model.saveData().point(i).value(key));
                    hi = std::max(hi, model.saveData().point(i).value(key));
                }
                EXPECT_EQ(low.value(key), lo) << chartSeriesKeyName(key).toStdString();
                EXPECT_EQ(high.value(key), hi) << chartSeriesKeyName(key).toStdString();
            }
        }
        // The current spikes (9000 mA every seventh sample) all survive.
        if (c.samples > 3)
            EXPECT_EQ(model.currentAxisMax(), 9200);
    }
}

TEST_F(ChartReductionTest, AxisRangesCarryTheirMarginsAndIgnoreReadingsThatAreNotNumbers)
{
    // Three samples on two buckets give b = 2, so the record with NaN temperatures ends up alone
    // in the second bucket. The axis must then come from the first bucket and the MOS readings: 20
    // - 5 = 15 and 45 + 5 = 50.
    model.setMaxPoints(2);
    feed(record(QStringLiteral("R"), 0, 3300, 3350, 20, 25, 45));
    feed(record(QStringLiteral("R"), 0, 3310, 3340, 21, 24, 40));
    DynamicData broken = record(QStringLiteral("R"), 0, 3310, 3340, NAN, NAN, 40);
    feed(broken);
    EXPECT_EQ(model.currentAxisMin(), -200);
    EXPECT_EQ(model.currentAxisMax(), 200) << "a current that stays at 0";
    EXPECT_EQ(model.voltageAxisMin(), 3250);
    EXPECT_EQ(model.voltageAxisMax(), 3400);
    EXPECT_EQ(model.temperatureAxisMin(), 15);
    EXPECT_EQ(model.temperatureAxisMax(), 50);
    model.chartDataInit();
    // Called directly because no tick has run since the reset. On an empty recording the range
    // stays inverted, with its minimum above its maximum.
    model.sampleData();
    EXPECT_EQ(model.voltageAxisMin(), 10000) << "an empty recording has the empty ranges";
    EXPECT_EQ(model.voltageAxisMax(), -10000);
}

TEST_F(ChartReductionTest, KeepsTheNewestSamplesUpToItsCapacity)
{
    // Eight records go into room for five, so records 3 to 7 remain. The current equals the
    // record's index, which identifies the oldest one kept.
    ChartViewModel small({.capacity = 5});
    std::vector<qint64> times;
    for (int i = 0; i < 8; ++i) {
        small.dynamicDataOnListen(record(QStringLiteral("R"), i, 3300, 3310, 20, 21, 30));
        vc.clock.advance(Millis(1000));
        // The time is read back from the newest stored sample after each step, so the later
        // comparison does not depend on when within the second the sample was stamped.
        times.push_back(small.saveData().point(small.saveData().size() - 1).timeMs);
    }
    ASSERT_EQ(small.saveData().size(), 5u);
    EXPECT_EQ(small.chartTimeMin()->toMSecsSinceEpoch(), times[3]) << "the three oldest were dropped";
    EXPECT_EQ(small.chartTimeMax()->toMSecsSinceEpoch(), times[7]);
    EXPECT_EQ(small.saveData().sample(0).baseInfo.currentMa, 3);
    EXPECT_EQ(ChartSampleStore().capacity(), 86400u) << "a day at one sample a second";
}

// Round trip through the store. Two samples of one device may differ in version and in whether a
// balance was read, but not in the number of cells.
TEST(ChartSampleStore, GivesBackEveryExportedFieldAsRecorded)
{
    ScopedVirtualClock vc;
    DynamicData a;
    a.serial = QStringLiteral("ZWB-77");
    a.version.hardwareVersion = QStringLiteral("1.2");
    a.version.firmwareVersion = QStringLiteral("3.4");
    a.baseInfo.voltageMv = 53120;
    a.baseInfo.currentMa = -1250;
    a.baseInfo.socPercent = 76;
    a.baseInfo.remainingCapacityMah = 76000;
    a.baseInfo.fullChargeCapacityMah = 100000;
    a.baseInfo.highestTemperatureC = 27.4;
    a.baseInfo.lowestTemperatureC = -24.9;
    a.baseInfo.mosTemperatureC = 31.05;
    // Bit 27 is not among the flags spelled out in expectedRow, so it is the direct comparison of
    // batteryStatus below that shows the whole word survives.
    a.baseInfo.batteryStatus = BmsState((1u << 2) | (1u << 24) | (1u << 30) | (1u << 27));
    // Entries 1 and 63 are set so that a flag near the start and the very last of the 64 are both
    // covered.
    a.cellBalance = QList<int>(64, 0);
    a.cellBalance[1] = a.cellBalance[63] = 1;
    a.setCellVoltage({3321, 3320, 3322});
    a.setTemperature({25.3, NAN, 24.9});
    DynamicData b = a;  // a firmware update between samples, no balance read yet
    b.version.firmwareVersion = QStringLiteral("3.5");
    b.cellBalance.clear();
    b.time = a.time.addSecs(1);

    ChartSampleStore store(2);
    store.append(a);
    store.append(b);
    for (std::size_t i = 0; i < 2; ++i) {
        const DynamicData& original = i == 0 ? a : b;
        const DynamicData back = store.sample(i);
        // Compared as exported text because the temperatures include a NaN, which never equals
        // itself as a number but does match as "NaN".
        EXPECT_EQ(ExcelGenerator::rowTexts(back), ExcelGenerator::rowTexts(original)) << i;
        EXPECT_EQ(back.serial, original.serial);
        EXPECT_EQ(back.version, original.version);
        EXPECT_EQ(back.baseInfo.batteryStatus, original.baseInfo.batteryStatus);
        EXPECT_EQ(back.time, original.time);
    }
    // The store holds two samples, so it now contains b followed by a. Versions must move along
    // with their samples: 3.5 comes first and 3.4 second.
    store.append(a);  // drops the first: its identity stays with the third sample
    EXPECT_EQ(store.sample(0).version.firmwareVersion, QStringLiteral("3.5"));
    EXPECT_EQ(store.sample(1).version.firmwareVersion, QStringLiteral("3.4"));
    DynamicData other = a;
    // One cell instead of three does not fit the layout already stored. The refusal must come
    // before anything is dropped to make room, or the size and contents would change.
    other.setCellVoltage({3300});
    EXPECT_THROW(store.append(other), std::invalid_argument);
    EXPECT_EQ(store.size(), 2u) << "a refused sample changes nothing";
}

// An export works on a copy while recording continues, so a copy must stay intact when the
// original appends, drops its oldest samples or is emptied. The sizes are expressed in chunks to
// cross the store's internal boundaries.
TEST(ChartSampleStore, ACopyKeepsTheSamplesOfItsMomentWhileTheRecordingGoesOn)
{
    ScopedVirtualClock vc;
    const std::size_t chunk = ChartSampleStore::kChunkSamples;
    // Each field is computed from n, so a sample's expected content can be worked out from its
    // position alone. The current is n itself and exposes any shift by one.
    auto sampleAt = [](int n) {
        DynamicData d;
        d.serial = QStringLiteral("S");
        d.time = QDateTime::fromMSecsSinceEpoch(1'000'000 + qint64(n) * 1000, Qt::UTC);
        d.baseInfo.currentMa = n;
        d.setCellVoltage({3000 + n % 500, 3100});
        d.setTemperature({double(n % 40)});
        return d;
    };
    auto expectRun = [](const ChartSampleStore& store, int first, std::size_t count, const char* what) {
        ASSERT_EQ(store.size(), count) << what;
        // A stride of 97 keeps the check quick and shares no factor with the periods 500 and 40
        // used above. It need not land on the final sample, which is therefore checked separately.
        for (std::size_t i = 0; i < count; i += 97) {
            const DynamicData back = store.sample(i);
            const int n = first + int(i);
            ASSERT_EQ(back.baseInfo.currentMa, n) << what << " at " << i;
            ASSERT_EQ(back.cellVoltage(), (QList<int>{3000 + n % 500, 3100})) << what << " at " << i;
            ASSERT_EQ(back.temperature(), (QList<double>{double(n % 40)})) << what << " at " << i;
        }
        const DynamicData last = store.sample(count - 1);
        EXPECT_EQ(last.baseInfo.currentMa, first + int(count) - 1) << what;
    };
    // Full chunks, a partial one, and samples dropped from the front of the first.
    const std::size_t capacity = 3 * chunk + 10;
    ChartSampleStore recording(capacity);
    int next = 0;
    for (; next < int(capacity + chunk / 2); ++next)
        recording.append(sampleAt(next));
    // Appending chunk / 2 samples beyond the capacity drops as many from the front, so the oldest
    // one kept is number chunk / 2, in the middle of the first chunk.
    const int firstKept = next - int(capacity);
    const ChartSampleStore snapshot(recording);
    expectRun(snapshot, firstKept, capacity, "the copy");

    // The recording goes on past several chunk boundaries, dropping what the copy holds.
    for (int more = 0; more < int(2 * chunk + 3); ++more, ++next)
        recording.append(sampleAt(next));
    // The recording has moved on by 2 * chunk + 3 samples, fewer than its capacity, so the two
    // stores still overlap in part while the copy also holds samples the recording has dropped.
    expectRun(recording, next - int(capacity), capacity, "the recording");
    expectRun(snapshot, firstKept, capacity, "the copy after the recording went on");
    recording.clear();
    expectRun(snapshot, firstKept, capacity, "the copy after the recording was emptied");
}

TEST_F(ChartModelTest, SaveAsksForAFileNamedAfterTheSerialAndWritesTheWorkbook)
{
    QTemporaryDir dir;
    // Nothing recorded yet: an error, and no dialog.
    QCoro::Task<void> first = model.onSaveDataPressed();
    // Run before attach(), so there is neither a sample nor a serial number to name a file after.
    run(std::move(first));
    EXPECT_EQ(snackBar(), QStringLiteral("Error"));
    EXPECT_EQ(snackTone(), AppFeedbackTone::warning);
    EXPECT_EQ(chooser.asked, 0);

    attach();
    seconds(3);
    struct Case {
        const char* what;
        std::optional<QString> answer;
        const char* message;
        AppFeedbackTone tone;
        bool written;
    };
    const QString target = dir.filePath(QStringLiteral("run.xlsx"));
    const Case cases[] = {
        {"cancelled", std::nullopt, "Cancel", AppFeedbackTone::warning, false},
        {"a folder that does not exist", dir.filePath(QStringLiteral("missing/run.xlsx")),
         "The file could not be saved: ", AppFeedbackTone::danger, false},
        {"a new file", target, "Operation successful", AppFeedbackTone::success, true},
        {"the same file again, replaced", target, "Operation successful", AppFeedbackTone::success, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chooser.answer = c.answer;
        const int asked = chooser.asked;
        // Applies to the last case, where the target exists from the case before. Its workbook is
        // overwritten with plain text, so a save that wrote nothing could not pass by leaving the
        // earlier workbook in place.
        if (c.answer && QFile::exists(*c.answer)) {
            QFile old(*c.answer);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            old.write("old content");
        }
        QCoro::Task<void> save = model.onSaveDataPressed();
        run(std::move(save));
        EXPECT_EQ(chooser.asked, asked + 1);
        EXPECT_EQ(chooser.title, QStringLiteral("Save File"));
        EXPECT_EQ(chooser.suggested, QStringLiteral("ZWB-1234.xlsx"));
        // Only the beginning is compared, because a failed save appends its reason to the message.
        EXPECT_TRUE(snackBar().startsWith(QString::fromUtf8(c.message))) << snackBar().toStdString();
        EXPECT_EQ(snackTone(), c.tone);
        if (c.answer)
            EXPECT_EQ(QFile::exists(*c.answer), c.written);
        if (c.written) {
            const Json book = readWorkbook(*c.answer);
            ASSERT_FALSE(book.contains("error")) << book.dump();
            // The 12 rows before the samples are an empty first row, the title block in rows 2 to
            // 11 and the header in row 12.
            EXPECT_EQ(book["rows"].size(), 12u + model.saveData().size()) << "title, header and one row a sample";
        }
    }
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.xlsx")}).contains(QStringLiteral("run.xlsx")));
}

// The workbook is built in the temporary folder: when that is full the user is told so,
// with the folder, in the user's language, and nothing is written where they chose.
TEST_F(ChartModelTest, AFullTemporaryFolderIsToldAsSuch)
{
    FullDisk disk;
    if (!disk.skipReason().isEmpty())
        GTEST_SKIP() << disk.skipReason().toStdString();
    attach();
    seconds(3);
    // Created before TMPDIR is redirected, so the user's target lies outside the full disk and the
    // failure can only concern the temporary folder.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("run.xlsx"));
    // The file "x" need not exist; its path is used only to obtain the folder of the full disk.
    const QString temp = QFileInfo(disk.filePath(QStringLiteral("x"))).absolutePath();
    const QByteArray savedTemp = qgetenv("TMPDIR");
    disk.fill();
    qputenv("TMPDIR", QFile::encodeName(temp));
    const std::pair<const AppLocalizations*, QString> cases[] = {
        {&kEn, QStringLiteral("The workbook could not be created: the temporary folder %1 is full").arg(temp)},
        {&kZh, QStringLiteral("无法生成表格文件：临时文件夹 %1 已满").arg(temp)},
    };
    for (const auto& [l10n, expected] : cases) {
        model.init(&page, *l10n);
        chooser.answer = target;
        QCoro::Task<void> save = model.onSaveDataPressed();
        run(std::move(save));
        EXPECT_EQ(snackBar(), expected);
        EXPECT_FALSE(QFile::exists(target));
    }
    model.init(&page, kEn);
    // The environment belongs to the whole process, so later tests would inherit the full disk if
    // this were not undone. An empty saved value is treated as unset.
    if (savedTemp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTemp);
}

// An export onto a file made read-only is refused to root too, in the user's language, and
// the file keeps its bytes and mode.
TEST_F(ChartModelTest, AReadOnlyTargetIsRefusedInTheUsersLanguage)
{
    attach();
    seconds(3);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("run.xlsx"));
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old content");
    }
    ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const std::tuple<const AppLocalizations*, const char*, QString> cases[] = {
        {&kEn, "en", QStringLiteral("The file could not be saved: the file can only be read")},
        {&kZh, "zh", QStringLiteral("文件保存失败：该文件只能读取")},
    };
    for (const auto& [l10n, language, expected] : cases) {
        // The active language is static state, separate from the localization given to init(), so
        // both are switched for each case and put back at the end.
        AppLocalizations::setActiveLanguage(QString::fromLatin1(language));
        model.init(&page, *l10n);
        chooser.answer = target;
        QCoro::Task<void> save = model.onSaveDataPressed();
        run(std::move(save));
        EXPECT_TRUE(snackBar().startsWith(expected)) << snackBar().toStdString();
        EXPECT_EQ(snackTone(), AppFeedbackTone::danger);
        QFile kept(target);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // The old bytes must still be there after the refusal, which shows that the save did not
        // truncate or replace the file before failing.
        EXPECT_EQ(kept.readAll(), QByteArray("old content"));
        EXPECT_FALSE(kept.permissions() & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther))
            << "still read-only";
    }
    AppLocalizations::setActiveLanguage(QStringLiteral("en"));
    model.init(&page, kEn);
}

TEST(ChartSaveName, TheSerialIsReducedToSafeCharacters)
{
    // Each character outside the accepted set becomes one underscore, counted in characters and
    // not in bytes: the two Chinese characters give two, and the underscore already present makes
    // three. The six dots and slashes at the start of the path give six. An empty serial leaves
    // just the extension.
    const std::pair<const char*, const char*> cases[] = {
        {"ZWB-1234", "ZWB-1234.xlsx"},
        {"", ".xlsx"},
        {"../../etc/passwd", "______etc_passwd.xlsx"},
        {"A B:C\\D*E?", "A_B_C_D_E_.xlsx"},
        {"电池_7", "___7.xlsx"},
    };
    for (const auto& [serial, name] : cases)
        EXPECT_EQ(ChartViewModel::suggestedFileName(QString::fromUtf8(serial)), QString::fromUtf8(name)) << serial;
    // A narrow chart still gets one bucket. Zero would not do, as it means no reduction at all and
    // would draw each sample. Wide charts stop at 1400.
    EXPECT_EQ(ChartViewModel::maxPointsForWidth(40), 1);
    EXPECT_EQ(ChartViewModel::maxPointsForWidth(886.7), 800);
    EXPECT_EQ(ChartViewModel::maxPointsForWidth(3000), 1400);
}

// Writes the same recording in both languages straight through the generator, without the dialog,
// and checks the layout cell by cell. Row and column numbers in the sheet start at 1 while the
// lists start at 0, so sheet row 13 is rows[12].
TEST_F(ChartModelTest, TheWorkbookHoldsTitleIdentityHeaderAndEverySampleAsAReaderSeesIt)
{
    attach();
    // Sets overVoltage and chargingSignal, so that the flags column holds ones at known places.
    sim.state().baseInfo.statusWord |= (1u << 0) | (1u << 29);
    seconds(4);
    sim.state().baseInfo.currentMa = 2500;
    seconds(2);
    const std::size_t n = model.saveData().size();
    ASSERT_EQ(n, 6u);
    // Taken out once before the language loop, so both workbooks are compared with the same
    // samples.
    std::vector<DynamicData> samples;
    for (std::size_t i = 0; i < n; ++i)
        samples.push_back(model.saveData().sample(i));

    for (const AppLocalizations* l10n : {static_cast<const AppLocalizations*>(&kEn), static_cast<const AppLocalizations*>(&kZh)}) {
        SCOPED_TRACE(l10n->localeName().toStdString());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("book.xlsx"));
        QString error;
        ASSERT_TRUE(ExcelGenerator(*l10n, model.saveData()).writeFile(path, &error)) << error.toStdString();
        const Json book = readWorkbook(path);
        ASSERT_FALSE(book.contains("error")) << book.dump();
        EXPECT_EQ(book["sheets"], Json({"Sheet1"}));
        EXPECT_EQ(book["merged"], Json({"A2:G11"}));
        EXPECT_EQ(book["nonText"], 0) << "every filled cell is text";
        const Json& rows = book["rows"];
        ASSERT_EQ(rows.size(), 12 + n);

        // Title block and identity.
        const Json& styles = book["styles"];
        EXPECT_EQ(texts(rows[1]).value(0), QStringLiteral("Save File"));
        for (const char* ref : {"A2"}) {
            EXPECT_EQ(styles[ref]["fill"], "FFD8E4BC") << ref;
            EXPECT_EQ(styles[ref]["font"], "Calibri") << ref;
            EXPECT_EQ(styles[ref]["size"], 36.0) << ref;
            EXPECT_EQ(styles[ref]["h"], "center") << ref;
            EXPECT_EQ(styles[ref]["v"], "center") << ref;
        }
        const bool zh = l10n->isChinese();
        const QString labels[5] = {zh ? "串号" : "Serial", zh ? "硬件 版本" : "Hardware Version",
                                   zh ? "软件 版本" : "Software Version", zh ? "电芯串数" : "Cell Series Count",
                                   zh ? "温度点数量" : "Temperature Point Count"};
        const QString values[5] = {QStringLiteral("ZWB-1234"), samples[0].version.hardwareVersion,
                                   samples[0].version.firmwareVersion, QStringLiteral("16"), QStringLiteral("4")};
        for (int i = 0; i < 5; ++i) {
            const QStringList row = texts(rows[1 + i]);
            EXPECT_EQ(row.value(7), labels[i]);
            EXPECT_EQ(row.value(8), values[i]);
            const std::string label = "H" + std::to_string(2 + i);
            EXPECT_EQ(styles[label]["fill"], "FFD8E4BC");
            EXPECT_EQ(styles[label]["font"], "Calibri");
            EXPECT_EQ(styles[label]["size"], 12.0);
            EXPECT_EQ(styles[label]["h"], "left");
            EXPECT_EQ(styles[label]["v"], "center");
        }
        EXPECT_TRUE(styles["I2"]["fill"].is_null()) << "the values carry no style";
        // Guards the comparison above: an empty version would match an empty cell and hide a
        // missing value.
        EXPECT_FALSE(values[1].isEmpty());

        // Header row 12: words and units; cells in N..AC, temperatures in AD..AG.
        const QStringList header = texts(rows[11]);
        ASSERT_EQ(header.size(), 13 + 16 + 4);
        const QStringList words = zh ? QStringList{"时间", "电压mV", "电流mA", "容量%", "剩余容量mAh", "满充容量mAh",
                                                   "最高温度℃", "最低温度℃", "MOS温度℃", "状态", "平衡",
                                                   "最高电芯电压", "最低电芯电压"}
                                     : QStringList{"Time", "VoltagemV", "CurrentmA", "Capacity%", "RemainingmAh",
                                                   "FullmAh", "Highest Temperature℃", "Lowest Temperature℃",
                                                   "MOSTemperature℃", "State", "Balance", "Highest Cell Voltage",
                                                   "Lowest Cell Voltage"};
        EXPECT_EQ(header.mid(0, 13), words);
        EXPECT_EQ(header[13], QStringLiteral("cell1"));  // N
        EXPECT_EQ(header[28], QStringLiteral("cell16")); // AC
        EXPECT_EQ(header[29], QStringLiteral("temp1"));  // AD
        EXPECT_EQ(header[32], QStringLiteral("temp4"));  // AG

        // Every sample, in order, from row 13.
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(texts(rows[12 + i]), expectedRow(samples[i])) << "row " << 13 + i;
    }
    // Anchors expectedRow to literal text. Without these two checks, the row comparison would not
    // show that the changed current and status bits had reached the samples at all.
    EXPECT_EQ(expectedRow(samples.back())[2], QStringLiteral("2500"));
    EXPECT_TRUE(expectedRow(samples.back())[9].startsWith(QStringLiteral("overVoltage: 1, underVoltage: 0, ")));
}

TEST(ChartWorkbook, OneSampleGivesOneDataRowAndTemperaturesCarryOneDecimal)
{
    ScopedVirtualClock vc;
    DynamicData d = record(QStringLiteral(""), 0, 3300, 3300, 25.0, 25.26, 24.96);
    // Replaces the two temperatures given to record() with four that cover a whole number,
    // rounding up, a missing reading and a negative value.
    d.setTemperature({25.0, 25.26, NAN, -3.04});
    ChartSampleStore store;
    store.append(d);
    EXPECT_FALSE(ExcelGenerator(kEn, ChartSampleStore()).generate().has_value()) << "no samples, no workbook";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("one.xlsx"));
    QString error;
    ASSERT_TRUE(ExcelGenerator(kEn, store).writeFile(path, &error)) << error.toStdString();
    const Json book = readWorkbook(path);
    ASSERT_EQ(book["rows"].size(), 13u);
    const QStringList row = texts(book["rows"][12]);
    // Temperatures are the last columns of a row, so the final four entries are these readings
    // whatever the number of cells.
    EXPECT_EQ(row.mid(row.size() - 4), (QStringList{"25.0", "25.3", "NaN", "-3.0"}));
    EXPECT_EQ(row[8], QStringLiteral("25.0")) << "24.96 rounds to one decimal";
    EXPECT_EQ(row[10], QStringLiteral("[]")) << "no balance read";
    EXPECT_EQ(texts(book["rows"][1]).value(8), QString()) << "an empty serial";

    // The writer refuses a path it cannot create, and says why.
    EXPECT_FALSE(ExcelGenerator(kEn, store).writeFile(dir.filePath(QStringLiteral("no/such/dir.xlsx")), &error));
    EXPECT_FALSE(error.isEmpty());
}

// Runs in real time with a real event loop, because it has to show that the loop gets turns during
// the export. Samples are appended directly to the recording, and the workbook must contain
// exactly those present when save was pressed.
TEST(ChartExport, TheWindowKeepsTurningWhileALargeRecordingIsSavedAndTheFileHoldsItAsPressed)
{
    QWidget page;
    page.resize(800, 600);
    page.show();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("day.xlsx"));
    ChartViewModel model({.subscribe = {}, .chooseFile = [path](QWidget*, QString, QString) -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(path);
    }});
    model.init(&page, kEn);
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-20000);
    // Depends only on i, so expected rows can be rebuilt after the export without keeping the
    // samples. The current equals i, which makes a misplaced or extra row visible.
    auto sampleAt = [&start](int i) {
        DynamicData d = record(QStringLiteral("ZWB-9"), i, 3300, 3310 + i % 7, 24.0, 25.5, 30.0);
        d.time = start.addSecs(i);
        return d;
    };
    constexpr int kPressed = 8000;
    for (int i = 0; i < kPressed; ++i)
        model.recording().append(sampleAt(i));

    // A timer of the window's loop: it keeps recording (which the workbook must not see)
    // and notes what the progress overlay shows when it gets its turn.
    GlobalProgress& overlay = GlobalProgress::of(&page);
    int ticks = 0;
    int ticksMidway = 0;
    std::vector<double> shown;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        // The counter is raised first, so these samples start at number 8001 and none of them
        // equals an expected row. They keep the same layout, as the store would refuse another.
        model.recording().append(sampleAt(kPressed + ticks));
        if (!overlay.isVisible())
            return;
        const double fraction = overlay.current().fraction;
        // Only changes are noted, so the list holds the progress steps in the order they were seen
        // and can be tested for being sorted.
        if (shown.empty() || shown.back() != fraction)
            shown.push_back(fraction);
        // Counts turns taken strictly between start and end. Turns at 0 or 1 would not show that
        // the loop ran while rows were being written.
        if (fraction > 0 && fraction < 1)
            ++ticksMidway;
    });
    timer.start();
    syncAwait(model.onSaveDataPressed(), std::chrono::seconds(120));
    // Stopped before the checks, so the recording no longer grows while it is examined.
    timer.stop();

    EXPECT_GT(ticksMidway, 0) << "the loop turned while the workbook was half written";
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << "progress only moves on";
    EXPECT_FALSE(overlay.isVisible());
    AppSnackBar* bar = AppSnackBarHost::of(&page).current();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->message(), QStringLiteral("Operation successful"));
    EXPECT_GT(model.saveData().size(), std::size_t(kPressed)) << "the recording went on meanwhile";

    const Json book = readWorkbook(path);
    ASSERT_FALSE(book.contains("error")) << book.dump();
    const Json& rows = book["rows"];
    ASSERT_EQ(rows.size(), 12u + kPressed) << "every sample held at the press, none after";
    // Spot checks nine rows, from sample 0 to sample 7976, to keep the test quick. The stride
    // misses sample 7999, so the last row is compared on its own afterwards.
    for (int i = 0; i < kPressed; i += 997)
        EXPECT_EQ(texts(rows[12 + i]), expectedRow(sampleAt(i))) << "row " << 13 + i;
    EXPECT_EQ(texts(rows.back()), expectedRow(sampleAt(kPressed - 1)));
}
