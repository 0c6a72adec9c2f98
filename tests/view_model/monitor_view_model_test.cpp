/*
 * Checks how one BMS record turns into the cards, status items and bar graph of the monitor page,
 * and how the view model keeps those lists current. The first tests mostly call the builder
 * directly and compare its texts. The later ones publish records and states through a fake source,
 * count change signals, and step virtual time so that the stored expansion flag is loaded or
 * written. Tests of that flag need a key-value store installed before init. The generated .moc is
 * included at the end because a class with Q_OBJECT is defined in this source file.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "fakes/memory_key_value_store.h"
#include "generated/app_localizations.h"
#include "support/virtual_clock.h"
#include "view_model/monitor_list_builder.h"
#include "view_model/monitor_view_model.h"

// Readable failures: texts as UTF-8.

namespace {
const AppLocalizationsEn kEn;
const AppLocalizationsZh kZh;

// Sets only the raw status word; the other fields keep their defaults, so a test sees the effect
// of the bits alone.
DynamicData recordWithStatus(std::uint32_t word)
{
    DynamicData data;
    data.baseInfo.batteryStatus = BmsState(word);
    return data;
}

// Returns a copy, so a temporary list may be passed in. A missing card gives a text that matches
// no expected value, and the comparison fails with a readable message.
QString valueOf(const QList<CardDataModel>& cards, MonitorMetric metric)
{
    for (const CardDataModel& c : cards)
        if (c.metric == metric)
            return c.value;
    return QStringLiteral("<missing>");
}

// The reference points into the list passed in, so that list must outlive its use. A missing card
// throws, since there is nothing to refer to.
const CardDataModel& cardOf(const QList<CardDataModel>& cards, MonitorMetric metric)
{
    for (const CardDataModel& c : cards)
        if (c.metric == metric)
            return c;
    throw std::runtime_error("no such card");
}

// The fixed item order: position, the status-word bit it shows, its kind and label.
struct StatusCase {
    int position;
    int bit;
    MonitorStatusKind kind;
    const char* label;
};
// Position and bit number are independent: item 0 shows bit 25, item 3 shows bit 6. The switches
// come first, then the faults, then the warnings, and this order decides which active item names
// the state. The 25 rows use bits 0 to 6, 8 to 22 and 24 to 26.
const StatusCase kStatusTable[] = {
    {0, 25, MonitorStatusKind::mos, "Charge MOS"},
    {1, 24, MonitorStatusKind::mos, "Discharge MOS"},
    {2, 26, MonitorStatusKind::mos, "Precharge MOS"},
    {3, 6, MonitorStatusKind::error, "Permanent Error"},
    {4, 20, MonitorStatusKind::error, "Discharge MOS Damage"},
    {5, 21, MonitorStatusKind::error, "Charge MOS Damage"},
    {6, 22, MonitorStatusKind::error, "Precharge MOS Damage"},
    {7, 17, MonitorStatusKind::error, "Analog Front End Communication Error"},
    {8, 18, MonitorStatusKind::error, "E2PROM Error"},
    {9, 19, MonitorStatusKind::error, "RTC Error"},
    {10, 8, MonitorStatusKind::warning, "Low Temperature Charging"},
    {11, 9, MonitorStatusKind::warning, "High Temperature Charging"},
    {12, 10, MonitorStatusKind::warning, "Low Temperature Discharging"},
    {13, 11, MonitorStatusKind::warning, "High Temperature Discharging"},
    {14, 12, MonitorStatusKind::warning, "Total Voltage Too High"},
    {15, 13, MonitorStatusKind::warning, "Total Voltage Too Low"},
    {16, 14, MonitorStatusKind::warning, "Large Voltage Difference"},
    {17, 15, MonitorStatusKind::warning, "Low Insulation Resistance"},
    {18, 16, MonitorStatusKind::warning, "MOS High Temperature"},
    {19, 0, MonitorStatusKind::warning, "Over Voltage"},
    {20, 1, MonitorStatusKind::warning, "Under Voltage"},
    {21, 2, MonitorStatusKind::warning, "Discharge Overcurrent"},
    {22, 3, MonitorStatusKind::warning, "Discharge Overload"},
    {23, 4, MonitorStatusKind::warning, "Charge Overcurrent"},
    {24, 5, MonitorStatusKind::warning, "Short Circuit"},
};
} // namespace

TEST(MonitorStatusItems, EachBitLightsExactlyItsItemAndNamesTheState)
{
    for (const StatusCase& c : kStatusTable) {
        SCOPED_TRACE(c.label);
        // One bit at a time: bit 6, for example, gives the word 64, which must light item 3 and
        // nothing else.
        const MonitorLists lists =
            MonitorListBuilder::build(recordWithStatus(1u << c.bit), kEn);
        ASSERT_EQ(lists.statusItems.size(), 25);
        // Goes through the whole list rather than just the expected position, so a bit that also
        // lights a second item fails.
        for (int i = 0; i < lists.statusItems.size(); ++i)
            EXPECT_EQ(lists.statusItems[i].active, i == c.position ? 1 : 0) << "item " << i;
        const MonitorStatusItem& item = lists.statusItems[c.position];
        EXPECT_EQ(item.label, QString::fromUtf8(c.label));
        EXPECT_EQ(item.kind, c.kind);
        // A switch that is on is no state; a fault or warning names it.
        EXPECT_EQ(valueOf(lists.cards, MonitorMetric::state),
                  c.kind == MonitorStatusKind::mos ? QStringLiteral("Normal") : QString::fromUtf8(c.label));
    }
}

TEST(MonitorStatusItems, BitsWithoutAnItemShowNothingAndMosBitsCountForNothing)
{
    // These are exactly the bits absent from the table: 7, 23 and, since 0x1F is five ones shifted
    // by 27, bits 27 to 31.
    const std::uint32_t unshown = (1u << 7) | (1u << 23) | (0x1Fu << 27);
    // Has no live source; the records are handed to dynamicDataOnListen directly.
    MonitorViewModel model({});
    model.init(kEn);

    model.dynamicDataOnListen(recordWithStatus(unshown));
    for (const MonitorStatusItem& item : model.statusItems())
        EXPECT_EQ(item.active, 0) << item.label.toStdString();
    EXPECT_EQ(model.card(MonitorMetric::state)->value, QStringLiteral("Normal"));

    // The three switch bits light their items but count neither as fault nor as warning, so the
    // state stays normal.
    model.dynamicDataOnListen(recordWithStatus((1u << 24) | (1u << 25) | (1u << 26)));
    EXPECT_EQ(model.card(MonitorMetric::state)->value, QStringLiteral("Normal"));
    EXPECT_EQ(model.activeErrorCount(), 0);
    EXPECT_EQ(model.activeWarningCount(), 0);

    // Two faults and three warnings: the first fault of the list wins over every warning.
    model.dynamicDataOnListen(recordWithStatus((1u << 0) | (1u << 5) | (1u << 8) | (1u << 19) | (1u << 6)));
    // Bit 6 is at position 3 and bit 19 at position 9, so the fault earlier in the list gives the
    // name. Going by the lowest bit instead would give "Over Voltage" from bit 0.
    EXPECT_EQ(model.card(MonitorMetric::state)->value, QStringLiteral("Permanent Error"));
    EXPECT_EQ(model.activeErrorCount(), 2);
    EXPECT_EQ(model.activeWarningCount(), 3);
}

TEST(MonitorCards, PlaceholdersBeforeTheFirstPollResult)
{
    // No record is not the same as a record full of zeros: here the voltage reads "--V", while a
    // record with 0 mV reads "0.00V".
    const MonitorLists lists = MonitorListBuilder::build(std::nullopt, kEn);
    const std::pair<MonitorMetric, const char*> expected[] = {
        {MonitorMetric::state, "--"},         {MonitorMetric::capacity, "--%"},
        {MonitorMetric::voltage, "--V"},      {MonitorMetric::current, "--A"},
        {MonitorMetric::minVoltage, "--mV"},  {MonitorMetric::maxVoltage, "--mV"},
        {MonitorMetric::minTemperature, "--℃"}, {MonitorMetric::maxTemperature, "--℃"},
        {MonitorMetric::remaining, "--mAh"},  {MonitorMetric::full, "--mAh"},
        {MonitorMetric::mosTemperature, "--℃"}, {MonitorMetric::bmsTime, "--"},
    };
    ASSERT_EQ(lists.cards.size(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(lists.cards[i].metric, expected[i].first) << "cards in metric order";
        EXPECT_EQ(lists.cards[i].value, QString::fromUtf8(expected[i].second)) << i;
        // The fraction is absent, not zero, on the capacity and remaining cards too.
        EXPECT_FALSE(lists.cards[i].progress.has_value()) << i;
    }
    // The time text has a line break between date and time, so it needs two lines.
    EXPECT_EQ(cardOf(lists.cards, MonitorMetric::bmsTime).maxLines, 2);
    EXPECT_EQ(lists.statusItems.size(), 25);
    for (const MonitorStatusItem& item : lists.statusItems)
        EXPECT_EQ(item.active, 0);
    // The graph entry exists even without data; it has a title but no bars.
    ASSERT_EQ(lists.barGraphs.size(), 1);
    EXPECT_TRUE(lists.barGraphs[0].graphs.isEmpty());
    EXPECT_EQ(lists.barGraphs[0].title, QStringLiteral("Cell Voltage   Voltage Difference:--mV"));
}

TEST(MonitorCards, ValuesFromOnePollResult)
{
    struct Case {
        const char* name;
        std::int64_t voltageMv, currentMa, soc, remaining, full;
        QList<int> cells;
        QList<double> temps;
        double mos;
        std::optional<QDateTime> bmsTime;
        // expected
        const char *voltage, *current, *capacity, *minV, *maxV, *minT, *maxT, *remainingText, *fullText, *mosText,
            *time;
        // Both fractions match the charge percentage divided by 100 and limited to 1. So 87 gives
        // 0.87, 40 gives 0.40 even with a full capacity of 0, and 130 gives 1.0 although the card
        // still reads "130%".
        double capacityProgress, remainingProgress;
    };
    const QDateTime may7(QDate(2024, 5, 7), QTime(9, 3, 5));
    // Volts and amperes are thousandths rounded to two decimals: 52346 mV reads 52.35V and -2345
    // mA reads -2.35A. The number after @ is the cell or sensor counted from 1, and the first one
    // wins a tie: 3290 occurs in cells 2 and 4 and is shown as @2. Empty lists give placeholders,
    // whereas a zero measurement is shown as a number.
    const Case cases[] = {
        {"charging pack", 52346, 1500, 87, 8700, 10000, {3301, 3290, 3310, 3290}, {25.5, 24.25, 26.0}, 31.2, may7,
         "52.35V", "1.50A", "87%", "3290mV@2", "3310mV@3", "24.25℃@2", "26.00℃@3", "8700mAh", "10000mAh", "31.20℃",
         "2024-05-07\n09:03:05", 0.87, 0.87},
        {"discharging, no full capacity", 48000, -2345, 40, 500, 0, {3200}, {-5.0, -5.0}, -1.5, std::nullopt,
         "48.00V", "-2.35A", "40%", "3200mV@1", "3200mV@1", "-5.00℃@1", "-5.00℃@1", "500mAh", "0mAh", "-1.50℃", "--",
         0.40, 0.40},
        {"out-of-range values clamp, empty lists", 0, 0, 130, 12000, 10000, {}, {}, 0, QDateTime(QDate(2025, 12, 31),
         QTime(23, 59, 59)), "0.00V", "0.00A", "130%", "--mV", "--mV", "--℃", "--℃", "12000mAh", "10000mAh",
         "0.00℃", "2025-12-31\n23:59:59", 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DynamicData data;
        data.baseInfo.voltageMv = c.voltageMv;
        data.baseInfo.currentMa = c.currentMa;
        data.baseInfo.socPercent = c.soc;
        data.baseInfo.remainingCapacityMah = c.remaining;
        data.baseInfo.fullChargeCapacityMah = c.full;
        data.baseInfo.mosTemperatureC = c.mos;
        data.setCellVoltage(c.cells);
        data.setTemperature(c.temps);
        data.bmsTime = c.bmsTime;
        const QList<CardDataModel> cards = MonitorListBuilder::build(data, kEn).cards;
        EXPECT_EQ(valueOf(cards, MonitorMetric::voltage), QString::fromUtf8(c.voltage));
        EXPECT_EQ(valueOf(cards, MonitorMetric::current), QString::fromUtf8(c.current));
        EXPECT_EQ(valueOf(cards, MonitorMetric::capacity), QString::fromUtf8(c.capacity));
        EXPECT_EQ(valueOf(cards, MonitorMetric::minVoltage), QString::fromUtf8(c.minV));
        EXPECT_EQ(valueOf(cards, MonitorMetric::maxVoltage), QString::fromUtf8(c.maxV));
        EXPECT_EQ(valueOf(cards, MonitorMetric::minTemperature), QString::fromUtf8(c.minT));
        EXPECT_EQ(valueOf(cards, MonitorMetric::maxTemperature), QString::fromUtf8(c.maxT));
        EXPECT_EQ(valueOf(cards, MonitorMetric::remaining), QString::fromUtf8(c.remainingText));
        EXPECT_EQ(valueOf(cards, MonitorMetric::full), QString::fromUtf8(c.fullText));
        EXPECT_EQ(valueOf(cards, MonitorMetric::mosTemperature), QString::fromUtf8(c.mosText));
        EXPECT_EQ(valueOf(cards, MonitorMetric::bmsTime), QString::fromUtf8(c.time));
        // value() throws when the fraction is missing, so an absent one cannot pass as zero. The
        // tolerance allows for decimals that have no exact binary form.
        EXPECT_NEAR(cardOf(cards, MonitorMetric::capacity).progress.value(), c.capacityProgress, 1e-9);
        EXPECT_NEAR(cardOf(cards, MonitorMetric::remaining).progress.value(), c.remainingProgress, 1e-9);
        // Only the capacity and remaining cards carry a fraction.
        for (const CardDataModel& card : cards)
            if (card.metric != MonitorMetric::capacity && card.metric != MonitorMetric::remaining)
                EXPECT_FALSE(card.progress.has_value());
    }
}

TEST(MonitorCards, LabelsIconsAndTheChineseCatalogue)
{
    // Bit 14 is the large voltage difference warning, so the state card has a translated status
    // name to compare and not just its label.
    DynamicData data = recordWithStatus(1u << 14);
    const QList<CardDataModel> en = MonitorListBuilder::build(data, kEn).cards;
    const QList<CardDataModel> zh = MonitorListBuilder::build(data, kZh).cards;
    const std::tuple<MonitorMetric, const char*, const char*, const char*> expected[] = {
        {MonitorMetric::state, "State", "状态", ""},
        {MonitorMetric::voltage, "Voltage", "电压", "assets/svg/Material-AlphaVCircleOutline.svg"},
        {MonitorMetric::current, "Current", "电流", "assets/svg/Material-CurrentDc.svg"},
        {MonitorMetric::minVoltage, "MinVoltage", "最低电压", ""},
        {MonitorMetric::maxTemperature, "MaxTemperature", "最高温度", ""},
        {MonitorMetric::remaining, "Remaining", "剩余容量", ""},
        {MonitorMetric::full, "Full", "满充容量", ""},
        {MonitorMetric::mosTemperature, "MOS Temperature", "MOS 温度", ""},
        {MonitorMetric::bmsTime, "BMS Time", "BMS 时间", "assets/svg/history.svg"},
    };
    for (const auto& [metric, english, chinese, icon] : expected) {
        EXPECT_EQ(cardOf(en, metric).label, QString::fromUtf8(english));
        EXPECT_EQ(cardOf(zh, metric).label, QString::fromUtf8(chinese));
        // An empty path in the table means that the card must have no icon.
        EXPECT_EQ(cardOf(en, metric).iconAsset, QString::fromUtf8(icon));
    }
    EXPECT_EQ(valueOf(zh, MonitorMetric::state), QStringLiteral("压差大"));
    // A default record has no status bit set, which gives the normal text of the Chinese
    // catalogue.
    EXPECT_EQ(valueOf(MonitorListBuilder::build(DynamicData(), kZh).cards, MonitorMetric::state),
              QStringLiteral("正常"));
}

TEST(MonitorGraph, BarsFromTheBaseWithBalancingInDanger)
{
    struct Case {
        const char* name;
        QList<int> cells;
        QList<int> balance;
        double base;
        const char* title;
    };
    // The bars start 200 mV below the lowest cell, but not below zero: 3295 gives 3095, 3400 gives
    // 3200, and 150 gives 0 instead of -50. The title shows highest minus lowest, such as 3312 -
    // 3295 = 17.
    const Case cases[] = {
        {"normal pack", {3300, 3312, 3295}, {0, 1, 0}, 3095, "Cell Voltage   Voltage Difference:17mV"},
        {"lowest under 200 mV", {150, 3000}, {}, 0, "Cell Voltage   Voltage Difference:2850mV"},
        {"all equal", {3400, 3400}, {1}, 3200, "Cell Voltage   Voltage Difference:0mV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DynamicData data;
        data.setCellVoltage(c.cells);
        data.cellBalance = c.balance;
        // value(0) yields an empty graph when the list is empty, so the test fails at the checks
        // below instead of stopping on a bad index.
        const BarGraphModel graph = MonitorListBuilder::build(data, kEn).barGraphs.value(0);
        EXPECT_EQ(graph.title, QString::fromUtf8(c.title));
        ASSERT_EQ(graph.graphs.size(), c.cells.size());
        for (int i = 0; i < c.cells.size(); ++i) {
            // Labels count the cells from 1, while the x positions count from 0.
            EXPECT_EQ(graph.labels[i], i + 1);
            EXPECT_EQ(graph.graphs[i].x, i);
            EXPECT_EQ(graph.graphs[i].fromY, c.base);
            EXPECT_EQ(graph.graphs[i].toY, c.cells[i]);
            // The balance list may be shorter than the cell list: the second row has none and the
            // third has one entry for two cells. A cell without an entry counts as not balancing.
            const bool balancing = i < c.balance.size() && c.balance[i] == 1;
            EXPECT_EQ(graph.graphs[i].color, balancing ? AppColorToken::danger : AppColorToken::accent);
        }
    }
    DynamicData zh;
    zh.setCellVoltage({3300, 3312});
    EXPECT_EQ(MonitorListBuilder::build(zh, kZh).barGraphs[0].title, QStringLiteral("电芯 电压   压差:12mV"));
}

// A broadcast the tests publish on, counting how often the model subscribes.
class FakeLiveData : public QObject {
    Q_OBJECT
public:
    int subscriptions = 0;
    MonitorViewModel::LiveDataSubscribe source()
    {
        // Captures this, so the fake must outlive the use of the source. The receiver is the
        // context of the connection, which Qt drops when the receiver is destroyed. On one thread
        // an emit calls the handler directly, so tests can check the result on the next line.
        return [this](QObject* receiver, std::function<void(const DynamicData&)> handler) {
            ++subscriptions;
            return connect(this, &FakeLiveData::published, receiver, std::move(handler));
        };
    }
    // The device model's live-data state, as the tests set it.
    LiveDataState state = LiveDataState::detached;
    // Gives the model two ways to the same state: current for the value at creation, subscribe for
    // the changes after it.
    LiveDataStateSource stateSource()
    {
        return {.current = [this] { return state; },
                .subscribe = [this](QObject* receiver, std::function<void(LiveDataState)> handler) {
                    return connect(this, &FakeLiveData::stateChanged, receiver, std::move(handler));
                }};
    }
    // Stores the state before emitting, so a handler that asks current already gets the new one.
    // It emits even when the state is unchanged, which leaves it to the model to ignore repeats.
    void setState(LiveDataState s)
    {
        state = s;
        Q_EMIT stateChanged(s);
    }
Q_SIGNALS:
    void published(const DynamicData& data);
    void stateChanged(LiveDataState state);
};

class MonitorModelTest : public ::testing::Test {
protected:
    // The body runs after the members are built, so the model exists before the store is
    // installed. That works because the stored flag is loaded after init, not at construction.
    MonitorModelTest() { KeyValueStore::setInstance(&store); }
    // Runs before the members are destroyed, so the global pointer is cleared while the store
    // still exists.
    ~MonitorModelTest() override { KeyValueStore::setInstance(nullptr); }

    ScopedVirtualClock vc;
    MemoryKeyValueStore store;
    // Must be declared before the model, whose source refers to it.
    FakeLiveData live;
    MonitorViewModel model{live.source()};
};

TEST_F(MonitorModelTest, InitRebuildsOnNewCatalogueAndSubscribesOnce)
{
    QSignalSpy notified(&model, &MonitorViewModel::changed);
    DynamicData early;
    early.baseInfo.socPercent = 55;
    model.dynamicDataOnListen(early);  // kept, but nothing to build with yet
    EXPECT_EQ(notified.count(), 0);
    EXPECT_TRUE(model.cards().isEmpty());

    model.init(kEn);
    // One signal covers both the first build and the record received before it.
    EXPECT_EQ(notified.count(), 1);
    EXPECT_EQ(model.card(MonitorMetric::capacity)->value, QStringLiteral("55%"));
    model.init(kEn);
    EXPECT_EQ(notified.count(), 1) << "same catalogue: nothing to do";

    // The theme is no input: colours leave the model as roles.
    model.init(kZh);
    EXPECT_EQ(notified.count(), 2);
    EXPECT_EQ(model.card(MonitorMetric::capacity)->label, QStringLiteral("容量"));
    // Three init calls with two catalogues still leave a single subscription; a second one would
    // deliver each record twice.
    EXPECT_EQ(live.subscriptions, 1);

    DynamicData next;
    next.baseInfo.socPercent = 56;
    Q_EMIT live.published(next);
    EXPECT_EQ(notified.count(), 3);
    EXPECT_EQ(model.card(MonitorMetric::capacity)->value, QStringLiteral("56%"));

    // Lists are replaced, never edited: a copy taken before a poll keeps its values.
    const QList<CardDataModel> before = model.cards();
    next.baseInfo.socPercent = 57;
    Q_EMIT live.published(next);
    // The copy shares its data with the model's list, so editing that list through a reference
    // held earlier would show up here.
    EXPECT_EQ(valueOf(before, MonitorMetric::capacity), QStringLiteral("56%"));

    // After this the published record, the direct call and the init are all ignored: the card
    // stays at 57% and the count at 4, one each for two builds and two records.
    model.dispose();
    next.baseInfo.socPercent = 99;
    Q_EMIT live.published(next);
    model.dynamicDataOnListen(next);
    model.init(kEn);
    EXPECT_EQ(model.card(MonitorMetric::capacity)->value, QStringLiteral("57%"));
    EXPECT_EQ(notified.count(), 4);
}

TEST_F(MonitorModelTest, StoredExpansionIsLoadedAfterTheFirstInit)
{
    store.values[MonitorViewModel::kStatusExpandedKey] = QStringLiteral("true");
    QSignalSpy notified(&model, &MonitorViewModel::changed);
    model.init(kEn);
    EXPECT_FALSE(model.statusExpanded()) << "the first frame does not wait for the store";
    // One step of virtual time is enough for the load to finish.
    vc.clock.advance(Millis(1));
    EXPECT_TRUE(model.statusExpanded());
    // One signal for the first build and one for the loaded value.
    EXPECT_EQ(notified.count(), 2);
}

TEST_F(MonitorModelTest, ExpansionLoadFailuresAndLateLoads)
{
    struct Case {
        const char* name;
        std::optional<QString> stored;
        bool failReads;
        std::optional<bool> userSetsFirst;
        bool expected;
    };
    // The unreadable store holds "true", so staying collapsed shows that the failed read was not
    // taken for a value. In the last two rows the stored value is the opposite of the user's
    // choice, so a late load that won would be noticed.
    const Case cases[] = {
        {"missing value counts as collapsed", std::nullopt, false, std::nullopt, false},
        {"unreadable store stays collapsed", QStringLiteral("true"), true, std::nullopt, false},
        {"user choice before the load wins", QStringLiteral("true"), false, false, false},
        {"user choice before the load wins (expand)", QStringLiteral("false"), false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate store per row keeps one row's writes out of the next. It is declared before
        // the model and so outlives it.
        MemoryKeyValueStore local;
        if (c.stored)
            local.values[MonitorViewModel::kStatusExpandedKey] = *c.stored;
        local.failReads = c.failReads;
        KeyValueStore::setInstance(&local);
        MonitorViewModel m({});
        m.init(kEn);
        // Called before the clock has been moved for the load, so the choice can come first; the
        // 10 ms below then give a late load the chance to arrive.
        if (c.userSetsFirst)
            EXPECT_TRUE(vc.clock.run(m.setStatusExpanded(*c.userSetsFirst)));
        vc.clock.advance(Millis(10));
        EXPECT_EQ(m.statusExpanded(), c.expected);
        // The fixture's store goes back in before the local one is destroyed at the end of the
        // pass.
        KeyValueStore::setInstance(&store);
    }
}

TEST_F(MonitorModelTest, SetStatusExpandedShowsAtOnceAndReportsTheStoresAnswer)
{
    model.init(kEn);
    // Lets the load started by init finish, so that its result cannot mix with the signals counted
    // below.
    vc.clock.advance(Millis(1));
    QSignalSpy notified(&model, &MonitorViewModel::changed);

    EXPECT_TRUE(vc.clock.run(model.setStatusExpanded(true)));
    EXPECT_TRUE(model.statusExpanded());
    EXPECT_EQ(store.values[MonitorViewModel::kStatusExpandedKey], QStringLiteral("true"));
    // A single signal, for the change itself; the end of the write adds no second one.
    EXPECT_EQ(notified.count(), 1);

    store.failWrites = true;
    // The returned value is the outcome of the write, not whether the display changed.
    EXPECT_FALSE(vc.clock.run(model.setStatusExpanded(false)));
    EXPECT_FALSE(model.statusExpanded()) << "a failed write keeps what the user chose";
    EXPECT_EQ(notified.count(), 2);

    // Quick toggles: each write in call order, the last one stays.
    store.failWrites = false;
    // All three are started before the first is awaited. If the writes could overtake one another,
    // "false" might be left in the store.
    auto a = model.setStatusExpanded(true);
    auto b = model.setStatusExpanded(false);
    auto c = model.setStatusExpanded(true);
    EXPECT_TRUE(vc.clock.run(std::move(a)));
    EXPECT_TRUE(vc.clock.run(std::move(b)));
    EXPECT_TRUE(vc.clock.run(std::move(c)));
    EXPECT_EQ(store.values[MonitorViewModel::kStatusExpandedKey], QStringLiteral("true"));

    model.dispose();
    // A disposed model refuses the change: it reports failure and keeps the expanded state of the
    // last toggle.
    EXPECT_FALSE(vc.clock.run(model.setStatusExpanded(false)));
    EXPECT_TRUE(model.statusExpanded());
}

#include "support/qstring_printer.h"

TEST_F(MonitorModelTest, VoltageDifferenceAndStatusColourFollowTheLatestRecord)
{
    struct Case {
        const char* name;
        std::optional<QList<int>> cells; // none: no record yet
        std::uint32_t status;
        const char* difference;
        AppColorToken colour;
    };
    // The first two rows have the same "--mV" but different colours: without a record the colour
    // is muted, while a record with no bits set is success even without cells. By the status table
    // above, bit 9 is a warning, bit 6 a fault, and bits 24 and 25 are switches, which leave the
    // colour at success.
    const Case cases[] = {
        {"no record", std::nullopt, 0, "--mV", AppColorToken::muted},
        {"record without cells, all clear", QList<int>{}, 0, "--mV", AppColorToken::success},
        {"spread of 17 mV, a warning", QList<int>{3300, 3312, 3295}, 1u << 9, "17mV", AppColorToken::warning},
        {"a fault outranks a warning", QList<int>{3400, 3400}, (1u << 6) | (1u << 9), "0mV", AppColorToken::danger},
        {"switches alone are no warning", QList<int>{3000, 3100}, (1u << 25) | (1u << 24), "100mV",
         AppColorToken::success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorViewModel m({});
        m.init(kEn);
        // An empty optional passes no record at all, whereas an empty list still passes one.
        if (c.cells) {
            DynamicData data = recordWithStatus(c.status);
            data.setCellVoltage(*c.cells);
            m.dynamicDataOnListen(data);
        }
        EXPECT_EQ(m.voltageDifference(), QString::fromLatin1(c.difference));
        EXPECT_EQ(m.statusColor(), c.colour);
    }
}

// The last values are kept whatever the device model's state; they are stale, and the page
// says so, unless they come from a BMS that answers. Without values only a BMS that does
// not answer is worth a notice.
TEST(MonitorModelStaleValues, TheLastValuesAreStaleUnlessTheBmsAnswers)
{
    using S = LiveDataState;
    struct Case {
        const char* name;
        S state;
        bool withData;
        bool stale;
        bool unanswered;
    };
    // Values are stale when there are some and the state is not live. The unanswered flag follows
    // the state alone, so it is also set before the first value arrives.
    const Case cases[] = {
        {"nothing attached yet", S::detached, false, false, false},
        {"live", S::live, true, false, false},
        {"silent with values", S::unanswered, true, true, true},
        {"silent before any value", S::unanswered, false, false, true},
        {"disconnected with values", S::detached, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLiveData live;
        MonitorViewModel model(live.source(), nullptr, live.stateSource());
        model.init(kEn);
        EXPECT_EQ(model.liveDataState(), S::detached) << "taken from the source at creation";
        if (c.withData) {
            DynamicData data;
            data.baseInfo.socPercent = 76;
            // Published while the state is still detached, and accepted: the state says how to
            // judge values, not whether to take them.
            Q_EMIT live.published(data);
        }
        QSignalSpy notified(&model, &MonitorViewModel::changed);
        live.setState(c.state);
        // Setting detached again is no change for the model, so it sends no signal although the
        // fake emits one.
        EXPECT_EQ(notified.count(), c.state == S::detached ? 0 : 1);
        EXPECT_EQ(model.valuesStale(), c.stale);
        EXPECT_EQ(model.bmsUnanswered(), c.unanswered);
        if (c.withData)
            EXPECT_EQ(model.card(MonitorMetric::capacity)->value, QStringLiteral("76%")) << "kept";
    }
}

#include "monitor_view_model_test.moc"
