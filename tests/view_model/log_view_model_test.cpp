/*
 * Drives LogViewModel against a simulated BMS on a virtual clock and checks its list, indicators
 * and messages. A test puts records into the simulator's state, starts a refresh, next page or
 * clear on the model, and lets virtual time run until loading ends. The fixture ties simulator,
 * BmsModel, page widget and view model together; attach() has to run before a read can reach the
 * BMS. Each record carries its own index as its location, so comparing indices reveals gaps,
 * repeats and wrong order.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "support/work_teardown.h"
#include "fakes/null_bms_model_telemetry.h"
#include "generated/app_localizations.h"
#include "model/bms_model/bms_model.h"
#include "sim_handler_support.h"
#include "sim_standard_handlers.h"
#include "support/sim_fixture.h"
#include "view/widgets/app_snack_bar.h"
#include "view_model/log_view_model.h"
#include "support/qstring_printer.h"

namespace {
using Indicator = LogViewModel::IndicatorState;
// The model is initialized with the English texts, which is why snack bar messages can be compared
// with English literals.
const AppLocalizationsEn kEn;

// A log of n records at indices 1..n (index 0 holds a record the page never reads).
std::vector<SimLogRecord> logOf(int n)
{
    // The result has n + 1 entries, so logOf(0) still holds one. The modulo keeps the varied
    // values in range: i = 25 gives 2, 26 and 1, and the last field becomes 3025.
    std::vector<SimLogRecord> log{{24, 1, 1, 0, 54, 0, 3000}};
    for (int i = 1; i <= n; ++i)
        log.push_back({24, std::uint8_t(1 + i % 12), std::uint8_t(1 + i % 28), std::uint8_t(i % 24), 17, std::uint8_t(i),
                       std::uint16_t(3000 + i)});
    return log;
}

class LogModelTest : public SimFixture {
protected:
    LogModelTest()
    {
        installStandardHandlers(sim);
        bms.setConsentGate([] { return true; });
        // The page is shown before the model gets it, because the snack bars the tests read are
        // hosted on this widget.
        page.resize(600, 400);
        page.show();
        model.init(&page, kEn);
    }
    ~LogModelTest() override
    {
        // The model refers to bms, so it is disposed of before the polling underneath it is
        // stopped.
        model.dispose();
        stopAndWaitOut(bms);
    }
    // Starts polling and waits for the first dynamic data. A failed ASSERT here leaves this helper
    // but not the calling test.
    void attach()
    {
        bms.init(&transport);
        ASSERT_TRUE(vc.clock.advanceUntil([this] { return bms.latestDynamicData().has_value(); }, Millis(5000)));
    }
    bool settled(Millis limit = Millis(20000))
    {
        // Once loading ends, another 300 virtual milliseconds run so that late effects show up.
        // The comma expression makes that part true; only running into the limit gives false.
        return vc.clock.advanceUntil([this] { return !model.isLoading(); }, limit) && (vc.clock.advance(Millis(300)), true);
    }
    // The location texts are the record numbers: the indices the list holds.
    std::vector<int> indices() const
    {
        std::vector<int> out;
        for (const BmsLog& log : model.logs())
            out.push_back(log.location.toInt());
        return out;
    }
    static std::vector<int> range(int from, int to)
    {
        // Both ends are included, and range(1, 0) is empty, which is what the case without records
        // expects.
        std::vector<int> out;
        for (int i = from; i <= to; ++i)
            out.push_back(i);
        return out;
    }
    QString snackBar()
    {
        AppSnackBar* bar = AppSnackBarHost::of(&page).current();
        return bar ? bar->message() : QString();
    }

    NullBmsModelTelemetry telemetry;
    BmsModel bms{&telemetry};
    QWidget page;
    LogViewModel model{bms};
};
} // namespace

TEST_F(LogModelTest, PagesOfTenFromIndexOneUntilTheEndOfTheLog)
{
    // loadStates is one shorter than counts because the refresh has no load state. With 10 records
    // the refresh fills a whole page, so the end shows only when the next page adds nothing.
    struct Case {
        int records;
        std::vector<std::size_t> counts;  // after the refresh, then after each next page
        std::vector<Indicator> loadStates;
    };
    const Case cases[] = {
        {25, {10, 20, 25, 25}, {Indicator::succeeded, Indicator::nothingMore, Indicator::nothingMore}},
        {10, {10, 10}, {Indicator::nothingMore}},
        {0, {0}, {}},
    };
    attach();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.records << " records");
        sim.state().log = logOf(c.records);
        model.refershLog();
        EXPECT_TRUE(model.isRefreshing());
        ASSERT_TRUE(settled());
        EXPECT_EQ(model.refreshIndicator(), Indicator::succeeded);
        ASSERT_EQ(model.logs().size(), c.counts[0]);
        for (std::size_t page = 1; page < c.counts.size(); ++page) {
            model.readLog();
            EXPECT_TRUE(model.isLoading());
            EXPECT_FALSE(model.isRefreshing());
            ASSERT_TRUE(settled());
            EXPECT_EQ(model.logs().size(), c.counts[page]) << "page " << page;
            EXPECT_EQ(model.loadIndicator(), c.loadStates[page - 1]) << "page " << page;
        }
        EXPECT_EQ(indices(), range(1, c.records)) << "every record once, in order, from index 1";
        // One past the last record read: 26 after 25 records, 1 for an empty log.
        EXPECT_EQ(model.nextIndex(), c.records + 1);
    }
}

TEST_F(LogModelTest, ListenersHearOfAReadAsItStartsAndAsItEndsNotOfEachRecord)
{
    attach();
    sim.state().log = logOf(25);
    int notices = 0;
    // Compared for change only, and taken anew after each step, so the amount it moves by does not
    // matter.
    quint64 restarts = model.logsRestarts();
    QObject watch;
    QObject::connect(&model, &LogViewModel::changed, &watch, [&notices] { ++notices; });
    struct Step {
        const char* what;
        bool refresh;
        std::size_t records;
        bool restarted;
    };
    const Step steps[] = {
        {"refresh", true, 10, true},
        {"next page", false, 20, false},
        {"last page (5 and the end of the log)", false, 25, false},
        {"a page past the end", false, 25, false},
        {"refresh again", true, 10, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        notices = 0;
        if (step.refresh)
            model.refershLog();
        else
            model.readLog();
        ASSERT_TRUE(settled());
        EXPECT_EQ(model.logs().size(), step.records);
        EXPECT_EQ(notices, 2) << "one as the read starts, one as it ends";
        EXPECT_EQ(model.logsRestarts() != restarts, step.restarted) << "the list starts over only on a refresh";
        restarts = model.logsRestarts();
    }
    QObject::disconnect(&model, nullptr, &watch, nullptr);
}

TEST_F(LogModelTest, ARefreshDuringAReadWaitsAndStartsOverFromIndexOne)
{
    attach();
    sim.state().log = logOf(25);
    model.refershLog();
    ASSERT_TRUE(settled());
    model.readLog();
    ASSERT_TRUE(model.isLoading());
    model.refershLog();
    EXPECT_TRUE(model.pendingRefresh()) << "remembered, not started";
    EXPECT_FALSE(model.isRefreshing());
    // Waits for the queued refresh to take over. The list held at least 10 records, so a size of 0
    // or 1 shows it was emptied; 1 allows for a first new record.
    ASSERT_TRUE(vc.clock.advanceUntil([this] { return model.isRefreshing() && model.logs().size() <= 1; }));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(model.pendingRefresh());
    EXPECT_EQ(indices(), range(1, 10));
    model.readLog();  // a second next-page request during a read is ignored
    model.readLog();
    ASSERT_TRUE(settled());
    // Had the second request been queued, the list would have gone on to all 25.
    EXPECT_EQ(indices(), range(1, 20));
}

TEST_F(LogModelTest, WithoutABmsTheRefreshFailsAndRunsAtTheFirstPollResult)
{
    sim.state().log = logOf(3);
    model.refershLog();
    EXPECT_EQ(model.refreshIndicator(), Indicator::failed);
    EXPECT_TRUE(model.refreshOnData());
    model.readLog();
    EXPECT_FALSE(model.isLoading()) << "next page without a BMS is ignored";
    attach();
    ASSERT_TRUE(vc.clock.advanceUntil([this] { return model.logs().size() == 3 && !model.isLoading(); }));
    EXPECT_FALSE(model.refreshOnData());

    // Another BMS answers: its first poll result refreshes the list.
    sim.state().log = logOf(12);
    // The changed serial number is what makes the running poll see a different BMS; the transport
    // stays attached.
    sim.state().serialNumber += 1;
    ASSERT_TRUE(vc.clock.advanceUntil([this] { return model.logs().size() == 10 && !model.isLoading(); }));
    EXPECT_EQ(indices(), range(1, 10));
}

TEST_F(LogModelTest, AReadThatFailsKeepsWhatItReadAndTheNextPageStartsAtTheFailedRecord)
{
    attach();
    sim.state().log = logOf(25);
    model.refershLog();
    ASSERT_TRUE(settled());
    // The BMS stops answering log reads after the fourth record of the next page.
    QObject watch;
    // Counts replies to log reads. The fourth still gets through and silences the ones after it,
    // so the page ends at 10 + 4 = 14 records.
    int answered = 0;
    QObject::connect(&sim, &BmsSimulator::replyToHost, &watch, [this, &answered](std::uint8_t code) {
        if (code == 0x65 && ++answered == 4)
            sim.faultsFor(0x65).silent = true;
    });
    model.readLog();
    // Longer than the default limit, since the model first has to give up on the unanswered read.
    ASSERT_TRUE(settled(Millis(30000)));
    EXPECT_EQ(model.logs().size(), 14u);
    EXPECT_EQ(model.loadIndicator(), Indicator::failed);
    // The message says why, not only that it failed.
    EXPECT_EQ(model.failureCause(), QStringLiteral("The BMS did not answer the log read; it may keep no logs"));
    EXPECT_EQ(snackBar(), QStringLiteral("Operation failed\n") + model.failureCause());
    EXPECT_EQ(model.nextIndex(), 15);
    QObject::disconnect(&sim, nullptr, &watch, nullptr);
    sim.faultsFor(0x65).silent = false;
    model.readLog();
    ASSERT_TRUE(settled());
    // The retry begins at record 15 and reads a full page of ten, ending at 24, with nothing
    // repeated or skipped.
    EXPECT_EQ(indices(), range(1, 24));
}

TEST_F(LogModelTest, ClearEmptiesTheBmsLogAndTheListOrSaysError)
{
    attach();
    sim.state().log = logOf(5);
    model.refershLog();
    ASSERT_TRUE(settled());
    ASSERT_EQ(model.logs().size(), 5u);

    // A BMS that expects another guard word refuses the clear: the list stays.
    sim.state().guardWordB = std::uint16_t(sim_support::guardWordB(sim.state()) ^ 0x5A5A);
    QCoro::Task<void> refused = model.onErasePressed();
    run(std::move(refused));
    EXPECT_EQ(snackBar(), QStringLiteral("Error"));
    EXPECT_EQ(AppSnackBarHost::of(&page).current()->tone(), AppFeedbackTone::danger);
    EXPECT_EQ(model.logs().size(), 5u);
    // Five listed records plus the one at index 0. A successful clear removes that one as well.
    EXPECT_EQ(sim.state().log.size(), 6u);

    sim.state().guardWordB.reset();
    QCoro::Task<void> clear = model.onErasePressed();
    run(std::move(clear));
    EXPECT_EQ(snackBar(), QStringLiteral("Operation successful"));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(sim.state().log.empty());
    EXPECT_TRUE(model.logs().empty());
    EXPECT_EQ(model.refreshIndicator(), Indicator::succeeded);
}

TEST_F(LogModelTest, NoReadWithoutTheReadFeature)
{
    attach();
    sim.state().log = logOf(5);
    model.refershLog();
    // Switched off while the refresh is under way; that read is left to finish before requests are
    // counted.
    model.setReadEnabled(false);
    EXPECT_FALSE(model.pendingRefresh());
    ASSERT_TRUE(settled());
    const std::size_t before = sim.requests().size();
    model.refershLog();
    model.readLog();
    vc.clock.advance(Millis(500));
    EXPECT_FALSE(model.isLoading());
    // Polling goes on, so new requests are expected; just the log read code 0x65 must be absent
    // from them.
    for (std::size_t i = before; i < sim.requests().size(); ++i)
        EXPECT_NE(sim.requests()[i].code, 0x65);
}
