// The run-records view model on real "records.db" files, in Berlin local time so that the
// date filters cross the change to summer time (2025-03-30, a day of 23 hours): filters,
// paging at its edges, superseded refreshes and the refresh after a change of the store.
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/async_one_shot.h"
#include "model/bms_script/pack_record_exporter.h"
#include "support/pack_record_rig.h"
#include "support/pack_records_seed.h"
#include "support/virtual_clock.h"
#include "view_model/pack_records_view_model.h"

namespace {
// Before anything reads the zone.
const bool kBerlinTime = [] {
    // The initializer of this constant runs during static initialization, so the zone is set
    // before any test starts; the third argument lets it replace a TZ inherited from the
    // environment.
    setenv("TZ", "Europe/Berlin", 1);
    // The C library keeps the zone it has already read, so it must be told to read TZ again.
    tzset();
    return true;
}();

const QString kEol = QStringLiteral("com.example.eol");
const QString kCells = QStringLiteral("com.example.cells");
const QString kBurn = QStringLiteral("com.example.burn");
const QStringList kPacks{kEol, kCells, kBurn};
const QStringList kStatuses{QStringLiteral("passed"), QStringLiteral("failed"), QStringLiteral("error"),
                            QStringLiteral("cancelled")};
// The first day of the seeded week; summer time begins on its fourth day.
const QDate kFirstDay(2025, 3, 27);
const QDate kSummerDay(2025, 3, 30);

// One seeded record as the test knows it: its local day is part of the data, written with
// Berlin's offset of that moment, so the expected listings do not depend on the code's
// own time-zone arithmetic.
struct Seeded {
    // What is written to the store; the other fields are what the test derives from it to predict
    // a listing.
    SeedRun run;
    QDate localDay;
    // The instant of finishedAt in UTC milliseconds, the first sort key of the expected listing.
    qint64 endedMs = 0;
    QString id;
};

// 300 records: pack i % 3, status i % 4, serial "BATX-n" / "BATY-n" (none for every 25th),
// day (i / 5) % 7 of the week, at one of five local times that every day of it has.
std::vector<Seeded> seededWeek()
{
    // No slot lies between 02:00 and 03:00, an hour that 2025-03-30 does not have. On that day
    // slots 1 and 2 are neighbours: 01:59:59.999+01:00 is one millisecond before
    // 03:00:00.000+02:00. The first and last slots sit on the edges of a local day, where a wrong
    // day bound would show.
    static const char* const slots[] = {"00:00:00.000", "01:59:59.999", "03:00:00.000", "12:00:00.000", "23:59:59.999"};
    std::vector<Seeded> all;
    for (int i = 0; i < 300; ++i) {
        Seeded s;
        // Five records in a row share a day, which gives 60 blocks over 7 days. As 60 = 8 * 7 + 4,
        // the first four days get 9 blocks (45 records each) and the last three get 8 (40 each).
        // The day totals in the filter cases rest on this.
        s.localDay = kFirstDay.addDays((i / 5) % 7);
        const int slot = i % 5;
        // On the day of the change itself the slot decides: slots 0 and 1 come before the clock is
        // put forward, slots 2 to 4 after it.
        const bool summer = s.localDay > kSummerDay || (s.localDay == kSummerDay && slot >= 2);
        const QString finishedAt = s.localDay.toString(Qt::ISODate) + QLatin1Char('T') + QString::fromLatin1(slots[slot])
                                   + (summer ? QStringLiteral("+02:00") : QStringLiteral("+01:00"));
        const QString pack = kPacks[i % 3];
        // Odd i gives X and even i gives Y. Of the 150 odd numbers six are multiples of 25 (25,
        // 75, ... 275) and get no serial, which leaves 144 with "BATX".
        const QString serial = i % 25 == 0 ? QString()
                                           : QStringLiteral("BAT%1-%2").arg(i % 2 ? QLatin1Char('X') : QLatin1Char('Y')).arg(i % 5);
        s.run = {pack, QStringLiteral("Pack ") + pack.section(QLatin1Char('.'), -1), QStringLiteral("run-%1").arg(i),
                 kStatuses[i % 4], serial, finishedAt};
        // The text carries its offset, so this instant does not depend on the zone of the process.
        s.endedMs = QDateTime::fromString(finishedAt, Qt::ISODateWithMs).toMSecsSinceEpoch();
        // Computed by the store's own function, so it can be compared directly with the ids of the
        // listed records.
        s.id = PackRecordStore::recordId(pack, s.run.runId);
        all.push_back(s);
    }
    return all;
}

// One combination of filters. An empty optional or an empty search leaves that filter unset, and
// both days are inclusive local days.
struct FilterCase {
    const char* name;
    std::optional<QString> packageId;
    std::optional<QString> status;
    QString search;
    std::optional<QDate> from;
    std::optional<QDate> through;
    qint64 expectedTotal; // counted by hand; -1 where only the listing of the seed decides
};

// Lets GoogleTest print the case by its name in a failure message instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const FilterCase& c) { return os << c.name; }

class PackRecordsFilterTest : public ::testing::TestWithParam<FilterCase> {
protected:
    // Seeds the 300 records once for all cases of the suite. This is sound only because the cases
    // just read: a test that changed the store would shift the counts of the ones after it.
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        week = new std::vector<Seeded>(seededWeek());
        // This store ends with the function, after the seeding; each test opens its own on the
        // same folder.
        PackRecordStore store([] { return folder->path(); });
        for (const Seeded& s : *week)
            seedRun(store, s.run);
    }
    // Deleting the QTemporaryDir also removes the folder with the database in it, so no store may
    // still be in use here.
    static void TearDownTestSuite()
    {
        delete week;
        delete folder;
    }

    static QTemporaryDir* folder;
    static std::vector<Seeded>* week;
};
QTemporaryDir* PackRecordsFilterTest::folder = nullptr;
std::vector<Seeded>* PackRecordsFilterTest::week = nullptr;

// Keeps the order of the page, so comparing the result checks the sorting as well as the
// selection.
std::vector<QString> ids(const PackRecordPage& page)
{
    std::vector<QString> out;
    for (const PackRecord& r : page.records)
        out.push_back(r.id());
    return out;
}
} // namespace

// Sets the filters on the model, refreshes once and compares the page with a listing worked out in
// memory from the seed. The expected side uses the stored local days and never asks the store, so
// an error in its date bounds cannot appear on both sides.
TEST_P(PackRecordsFilterTest, ListsWhatMatchesNewestFirst)
{
    const FilterCase& c = GetParam();
    // Declared first so that it is destroyed last, after the store and the model that run under
    // it.
    ScopedVirtualClock time;
    // A store of its own on the seeded folder: opened again, as in a new process.
    PackRecordStore store([] { return folder->path(); });
    // The exporter needs a way to save a file, but no case exports, so this one just answers
    // false.
    PackRecordExporter exporter(store, [](QString, QString, QByteArray) -> QCoro::Task<bool> { co_return false; });
    PackRecordsViewModel model(store, exporter);
    model.setPackageId(c.packageId);
    model.setStatus(c.status);
    model.setSearch(c.search);
    // Choosing a day past the other end would pull that end along. The cases with both days have
    // them in forward order, so the two calls do not disturb each other.
    if (c.from)
        model.chooseFrom(*c.from);
    if (c.through)
        model.chooseThrough(*c.through);
    time.clock.run(model.refresh(true));

    // Pointers into the shared vector stay valid because nothing adds to it after the seeding.
    std::vector<const Seeded*> expected;
    for (const Seeded& s : *week) {
        // The search is a case-sensitive match anywhere in the serial: "X-3" finds "BATX-3", while
        // "batx" finds nothing. A record without a serial fails any search that is not empty.
        if ((c.packageId && s.run.packageId != *c.packageId) || (c.status && s.run.status != *c.status)
            || (!c.search.isEmpty() && !s.run.serial.contains(c.search)) || (c.from && s.localDay < *c.from)
            || (c.through && s.localDay > *c.through))
            continue;
        expected.push_back(&s);
    }
    // Equal instants are common in the seed: records 0 and 35 both end at midnight on 2025-03-27.
    // The descending id settles them, without which the order, and so the cut after 20 records,
    // would not be determined.
    std::sort(expected.begin(), expected.end(), [](const Seeded* a, const Seeded* b) {
        return a->endedMs != b->endedMs ? a->endedMs > b->endedMs : a->id > b->id;
    });
    // Checks the test's own selection against the hand count first, so that a mistake in the loop
    // above is not taken for one in the model.
    if (c.expectedTotal >= 0)
        ASSERT_EQ(qint64(expected.size()), c.expectedTotal) << "the seed's own count";
    EXPECT_EQ(model.page().total, qint64(expected.size()));
    std::vector<QString> firstPage;
    // A page holds 20 records, so a longer listing is compared only up to there, while the total
    // above covers the rest.
    for (std::size_t i = 0; i < expected.size() && i < 20; ++i)
        firstPage.push_back(expected[i]->id);
    EXPECT_EQ(ids(model.page()), firstPage);
    EXPECT_FALSE(model.loading());
    EXPECT_FALSE(model.error().has_value());
    // The pack list and the statistics ignore the filters: even a case that lists nothing still
    // sees all three packs and 300 records.
    EXPECT_EQ(model.packages().size(), 3u);
    EXPECT_EQ(model.stats().recordCount, 300);
    // Rounds up to whole pages: 144 records give 163 / 20 = 8. An empty listing gives 19 / 20 = 0
    // and is raised to one page.
    EXPECT_EQ(model.pageCount(), std::max<int>(1, int((expected.size() + 19) / 20)));
}

// The totals follow from the seed. "failed" is i % 4 == 1, so 75; cells with "error" is i % 12 ==
// 10, so 25; "X-3" is i % 10 == 3, so 30. The days up to 2025-03-29 hold 3 * 45 = 135 records,
// those from 2025-03-31 on 3 * 40 = 120. Case names become part of the test names, so they must be
// unique and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Filters, PackRecordsFilterTest,
    ::testing::Values(
        FilterCase{"none", std::nullopt, std::nullopt, QString(), std::nullopt, std::nullopt, 300},
        FilterCase{"pack", kEol, std::nullopt, QString(), std::nullopt, std::nullopt, 100},
        FilterCase{"status", std::nullopt, QStringLiteral("failed"), QString(), std::nullopt, std::nullopt, 75},
        FilterCase{"packAndStatus", kCells, QStringLiteral("error"), QString(), std::nullopt, std::nullopt, 25},
        FilterCase{"serialPrefix", std::nullopt, std::nullopt, QStringLiteral("BATX"), std::nullopt, std::nullopt, 144},
        FilterCase{"serialMiddle", std::nullopt, std::nullopt, QStringLiteral("X-3"), std::nullopt, std::nullopt, 30},
        FilterCase{"serialCaseSensitive", std::nullopt, std::nullopt, QStringLiteral("batx"), std::nullopt, std::nullopt, 0},
        // 23 hours, the last moment of the day included, the next midnight not.
        FilterCase{"summerTimeDay", std::nullopt, std::nullopt, QString(), kSummerDay, kSummerDay, 45},
        FilterCase{"dayBefore", std::nullopt, std::nullopt, QString(), kSummerDay.addDays(-1), kSummerDay.addDays(-1), 45},
        FilterCase{"fromOnly", std::nullopt, std::nullopt, QString(), QDate(2025, 3, 31), std::nullopt, 120},
        FilterCase{"throughOnly", std::nullopt, std::nullopt, QString(), std::nullopt, QDate(2025, 3, 29), 135},
        FilterCase{"beforeAnyRecord", std::nullopt, std::nullopt, QString(), QDate(2025, 3, 26), QDate(2025, 3, 26), 0},
        FilterCase{"everything", kBurn, QStringLiteral("passed"), QStringLiteral("BATY"), QDate(2025, 3, 29),
                   QDate(2025, 3, 31), -1}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

namespace {
// A store of its own with records of one pack a minute apart (the newest first in a listing).
class PackRecordsViewModelTest : public ::testing::Test {
protected:
    // The save callback counts the call and then waits at the gate, so a test can hold an export
    // open as long as it likes and decide its answer. A wait that ends without a value counts as
    // not saved.
    PackRecordsViewModelTest()
        : store([this] { return dir.filePath(QStringLiteral("records")); }),
          exporter(store, [this](QString, QString, QByteArray) -> QCoro::Task<bool> {
              ++writes;
              const std::optional<bool> answer = co_await gate.wait();
              co_return answer.value_or(false);
          }),
          model(store, exporter)
    {
    }

    // Records at 08:00, 08:01, ... local time on 2025-06-02.
    std::vector<PackRecord> seed(int count, const QString& pack = kEol, int first = 0)
    {
        std::vector<PackRecord> saved;
        // The index sets the run id, the serial and the minute together. A later batch for the
        // same pack therefore passes another start: 100 gives "run-100" at 09:40 and leaves the
        // earlier records alone.
        for (int i = first; i < first + count; ++i) {
            // Berlin is two hours ahead of UTC in June, so the conversion keeps the clock time and
            // only makes the text carry "+02:00", which a plain local time would leave out.
            const QString at = QDateTime(QDate(2025, 6, 2), QTime(8, 0).addSecs(60 * i), Qt::LocalTime)
                                   .toOffsetFromUtc(7200)
                                   .toString(Qt::ISODateWithMs);
            saved.push_back(seedRun(store, {pack, QStringLiteral("Pack"), QStringLiteral("run-%1").arg(i),
                                            QStringLiteral("passed"), QStringLiteral("SN-%1").arg(i), at}));
        }
        return saved;
    }
    // Previews a cleanup with its limit at 08:00 plus the given minutes. A record at the limit
    // itself stays, so for seeds that start at 0 the argument is also the number of records
    // deleted: 1 takes the one at 08:00 and keeps 08:01.
    PackCleanupPreview previewBefore(int minute)
    {
        return syncAwait(store.previewCleanup(QDateTime(QDate(2025, 6, 2), QTime(8, 0).addSecs(60 * minute), Qt::LocalTime),
                                              std::nullopt));
    }

    // The order of these members matters. The store reads its path from dir, the exporter's
    // callback uses the gate and the counter, and the model refers to store and exporter, so each
    // comes after what it needs and is destroyed before it.
    ScopedVirtualClock time;
    QTemporaryDir dir;
    PackRecordStore store;
    AsyncOneShot<bool> gate;
    // Tells a test that an export has reached its save step.
    int writes = 0;
    PackRecordExporter exporter;
    PackRecordsViewModel model;
};

// A number of seeded records with the pages they must fill and the length of the last page.
struct PagerCase {
    const char* name;
    int records;
    int pages;
    int lastPageRecords;
};

std::ostream& operator<<(std::ostream& os, const PagerCase& c) { return os << c.name; }

// The base fixture is already a GoogleTest Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PackRecordsPagerTest : public PackRecordsViewModelTest, public ::testing::WithParamInterface<PagerCase> {};
} // namespace

// Walks from the first page to the last and checks the pager's limits at both ends, then asks for
// one page more.
TEST_P(PackRecordsPagerTest, PagesTwentyAtATime)
{
    const PagerCase& c = GetParam();
    seed(c.records);
    time.clock.run(model.refresh());
    EXPECT_EQ(model.currentPage(), 1);
    EXPECT_EQ(model.pageCount(), c.pages);
    EXPECT_FALSE(model.canGoPrevious());
    EXPECT_EQ(model.canGoNext(), c.pages > 1);
    // Starts at 2 because the refresh has already loaded page 1; with a single page the loop does
    // not run.
    for (int page = 2; page <= c.pages; ++page)
        time.clock.run(model.nextPage());
    EXPECT_EQ(model.currentPage(), c.pages);
    EXPECT_EQ(int(model.page().records.size()), c.lastPageRecords);
    EXPECT_FALSE(model.canGoNext());
    EXPECT_EQ(model.canGoPrevious(), c.pages > 1);
    // A request past the end must leave the page where it is, even if the caller did not ask
    // canGoNext first.
    time.clock.run(model.nextPage());
    EXPECT_EQ(model.currentPage(), c.pages) << "no page after the last";
}

// The counts lie on both sides of a full page: 20 still fits on one page, 21 leaves a single
// record for the second, and 41 makes 20 + 20 + 1. An empty store still counts as one page.
INSTANTIATE_TEST_SUITE_P(Edges, PackRecordsPagerTest,
                         ::testing::Values(PagerCase{"none", 0, 1, 0}, PagerCase{"exactlyOnePage", 20, 1, 20},
                                           PagerCase{"oneOver", 21, 2, 1}, PagerCase{"threePages", 41, 3, 1}),
                         [](const ::testing::TestParamInfo<PagerCase>& info) { return std::string(info.param.name); });

// Deletes records through the model while it shows the last page, so that its offset points past
// the end of what is left.
TEST_F(PackRecordsViewModelTest, ACleanupThatEmptiesTheLastPageMovesBackToTheNewLastPage)
{
    // The cleanup takes the oldest records, which are at the end of a listing that starts with the
    // newest.
    struct Case {
        int records;
        int deleteOldest;
        int expectedPage;
        int expectedPages;
    };
    // 21 records, the only one on page 2 deleted; 45 records on page 3, the 20 oldest deleted.
    for (const Case c : {Case{21, 1, 1, 1}, Case{45, 20, 2, 2}}) {
        SCOPED_TRACE(c.records);
        // Both cases share one store and reuse the same run ids, so what the case before left must
        // go first; a preview without limits covers every record.
        syncAwait(store.cleanup(syncAwait(store.previewCleanup(std::nullopt, std::nullopt))));
        seed(c.records);
        time.clock.run(model.refresh(true));
        while (model.canGoNext())
            time.clock.run(model.nextPage());
        // The refresh is part of the cleanup: when the call returns, the page already shows what
        // is left. With 45 records and 20 deleted, 25 remain, and page 3 gives way to page 2 with
        // 5 records.
        const PackCleanupResult result = time.clock.run(model.cleanup(previewBefore(c.deleteOldest)));
        EXPECT_EQ(result.deleted, c.deleteOldest);
        EXPECT_FALSE(model.busy());
        EXPECT_EQ(model.page().total, c.records - c.deleteOldest);
        EXPECT_EQ(model.currentPage(), c.expectedPage);
        EXPECT_EQ(model.pageCount(), c.expectedPages);
        EXPECT_FALSE(model.page().records.empty());
        EXPECT_FALSE(model.canGoNext());
    }
}

TEST_F(PackRecordsViewModelTest, APackFilterWhosePackLostItsRecordsIsDroppedAndPageOneShown)
{
    // More than 20 records, so that the filtered listing has a second page and the offset has
    // something to be reset from.
    seed(25, kEol);
    seed(3, kCells, 100);
    model.setPackageId(kEol);
    time.clock.run(model.refresh(true));
    time.clock.run(model.nextPage());
    ASSERT_EQ(model.currentPage(), 2);
    ASSERT_EQ(model.shownPackageId(), kEol);
    // Another page of the program deletes the pack's records.
    PackCleanupPreview all = syncAwait(store.previewCleanup(std::nullopt, std::nullopt));
    // Keeps only the candidates of kEol, since the cleanup deletes just what the preview lists.
    // The lookup is dereferenced unchecked, which relies on each candidate still being in the
    // store.
    std::erase_if(all.candidates, [this](const PackCleanupCandidate& c) {
        return syncAwait(store.get(c.id))->row().text(QStringLiteral("package_id")) != kEol;
    });
    syncAwait(store.cleanup(all));
    // An ordinary refresh must notice that the chosen pack is gone. Had it kept the filter, the
    // listing would be empty; had it kept offset 20, the three remaining records would lie before
    // the page.
    time.clock.run(model.refresh());
    EXPECT_FALSE(model.packageId().has_value());
    EXPECT_EQ(model.offset(), 0);
    EXPECT_EQ(model.page().total, 3);
    EXPECT_EQ(model.packages().size(), 1u);
    EXPECT_FALSE(model.loading());
}

// Starts a second refresh with another filter while the first is still running, and records every
// notification to show that the first result never reaches the page.
TEST_F(PackRecordsViewModelTest, ANewerRefreshSupersedesTheRunningOne)
{
    seed(3, kEol);
    seed(5, kCells, 100);
    // The seeding's own refresh (a store change) first: pending, it could run between the two
    // below whenever virtual time moved on while they waited.
    time.clock.advanceUntil([] { return false; }, PackRecordsViewModel::kStoreChangeDelay * 2);
    // Taken as a base because the seeding's refresh has already raised the counter.
    const quint64 before = model.generation();
    struct Seen {
        bool loading;
        qint64 total;
    };
    std::vector<Seen> seen;
    // Ends the connection when it is destroyed. It is declared after the vector that the slot
    // fills, so it goes first and no late signal can write to a vector that is gone.
    QObject context;
    QObject::connect(&model, &PackRecordsViewModel::changed, &context,
                     [&] { seen.push_back({model.loading(), model.page().total}); });

    model.setPackageId(kEol);
    test_detail::Outcome<void> first;
    // Starts the refresh without waiting for it. The returned task and its outcome must live until
    // both runs are done.
    auto firstRun = test_detail::capture(model.refresh(true), &first);
    model.setPackageId(kCells);
    test_detail::Outcome<void> second;
    auto secondRun = test_detail::capture(model.refresh(true), &second);
    ASSERT_TRUE(time.clock.advanceUntil([&] { return first.done && second.done; }));
    // Each start takes a generation of its own, the superseded one too.
    EXPECT_EQ(model.generation(), before + 2);
    EXPECT_EQ(model.page().total, 5) << "the newer filter's page";
    EXPECT_FALSE(model.loading());
    // Both starts notified; only the newer one applied and ended the loading.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].loading && seen[1].loading);
    EXPECT_FALSE(seen[2].loading);
    EXPECT_EQ(seen[2].total, 5);
    for (const Seen& s : seen)
        EXPECT_NE(s.total, 3) << "the superseded page was never shown";
}

// Follows the delayed refresh through its three situations: changes in quick succession, a change
// during an export, and a change after dispose.
TEST_F(PackRecordsViewModelTest, StoreChangesRefreshOnceAfterAQuarterSecondButNotWhileBusy)
{
    const std::vector<PackRecord> saved = seed(2);
    time.clock.run(model.refresh());
    ASSERT_EQ(model.generation(), 1u);

    // Two changes close together: one refresh, 250 ms after the last.
    seed(1, kEol, 10);
    // The second change comes before the first one's 250 ms are over and starts the wait anew. The
    // check below is made 449 ms after the first change but 249 ms after the second, so it still
    // finds the old generation.
    time.clock.advance(Millis(200));
    seed(1, kEol, 11);
    time.clock.advance(Millis(249));
    EXPECT_EQ(model.generation(), 1u);
    ASSERT_TRUE(time.clock.advanceUntil([&] { return model.generation() == 2u && !model.loading(); }, Millis(1000)));
    EXPECT_EQ(model.page().total, 4);

    // A change while an export waits in its save dialog: its timer ends during the export,
    // which causes no refresh, neither then nor when the export has ended.
    test_detail::Outcome<bool> exported;
    auto exporting = test_detail::capture(model.exportRecord(saved[0].id(), std::nullopt), &exported);
    // Waits until the export has really reached its save step; only then is the model sure to be
    // held busy by it.
    ASSERT_TRUE(time.clock.advanceUntil([&] { return writes == 1; }));
    EXPECT_TRUE(model.busy());
    seed(1, kEol, 12);
    EXPECT_TRUE(model.refreshScheduled());
    // Longer than the 250 ms delay, so the timer runs out while the export is still open.
    time.clock.advance(Millis(300));
    EXPECT_FALSE(model.refreshScheduled());
    EXPECT_EQ(model.generation(), 2u);
    gate.resolve(true);
    ASSERT_TRUE(time.clock.advanceUntil([&] { return exported.done; }));
    EXPECT_TRUE(test_detail::unwrap(exported));
    EXPECT_FALSE(model.busy());
    // Far longer than the delay, so a refresh put off until the end of the export would show here.
    // The store now holds five records, while the page still counts four.
    time.clock.advance(Millis(2000));
    EXPECT_EQ(model.generation(), 2u);
    EXPECT_EQ(model.page().total, 4) << "kept until the next refresh";

    // After dispose nothing is scheduled and nothing refreshes.
    model.dispose();
    seed(1, kEol, 13);
    EXPECT_FALSE(model.refreshScheduled());
    // Even a refresh asked for directly does nothing once the model is disposed.
    time.clock.run(model.refresh());
    time.clock.advance(Millis(1000));
    EXPECT_EQ(model.generation(), 2u);
}

// Another page or other filters make a new listing, which the page shows from its top; the
// same listing refreshed (a change of the store, a refresh pressed, an export) stays one.
TEST_F(PackRecordsViewModelTest, ANewPageOrFilterIsANewListingARefreshOfTheSameIsNot)
{
    const std::vector<PackRecord> saved = seed(25);
    EXPECT_EQ(model.listing(), 0u);
    time.clock.run(model.refresh());
    EXPECT_EQ(model.listing(), 1u);
    // The steps run in order on one model and build on each other, so each number is the running
    // count after its step. Going back to page 1 counts as a new listing (3, not 1 again), while
    // repeating the same filter stays at 4.
    const struct {
        const char* what;
        std::function<void()> act;
        quint64 listing;
    } steps[] = {
        {"refreshed", [&] { time.clock.run(model.refresh()); }, 1},
        {"a change of the store",
         [&] {
             seed(1, kEol, 40);
             // A failed ASSERT in a lambda leaves only the lambda; the loop below still goes on to
             // its own check and the next step.
             ASSERT_TRUE(time.clock.advanceUntil([&] { return model.page().total == 26 && !model.loading(); }));
         },
         1},
        {"exported",
         [&] {
             test_detail::Outcome<bool> exported;
             auto exporting = test_detail::capture(model.exportRecord(saved[0].id(), std::nullopt), &exported);
             gate.resolve(true);
             ASSERT_TRUE(time.clock.advanceUntil([&] { return exported.done; }));
         },
         1},
        {"next page", [&] { time.clock.run(model.nextPage()); }, 2},
        {"previous page", [&] { time.clock.run(model.previousPage()); }, 3},
        {"a serial filter", [&] { model.setSearch(QStringLiteral("SN-2")); time.clock.run(model.refresh(true)); }, 4},
        {"the same filter again", [&] { time.clock.run(model.refresh(true)); }, 4},
        {"filters cleared", [&] { model.clearFilters(); time.clock.run(model.refresh(true)); }, 5},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(model.listing(), step.listing);
    }
}

TEST_F(PackRecordsViewModelTest, FailedExportsAndRefreshesClearBusyAndKeepWhatWasShown)
{
    const std::vector<PackRecord> saved = seed(2);
    time.clock.run(model.refresh());
    // Nothing resolves the gate in this test, so the export has to end with its error without
    // waiting for a save.
    EXPECT_PACK_FAILURE(time.clock.run(model.exportRecord(QString(64, QLatin1Char('0')), std::nullopt)),
                        "RECORD_NOT_FOUND", "Record not found.");
    EXPECT_FALSE(model.busy());

    // The store's folder becomes a regular file: the next store opens nothing.
    QFile(dir.filePath(QStringLiteral("blocked"))).open(QIODevice::WriteOnly);
    // The path leads through a regular file, so no folder can be created there, whatever rights
    // the test runs with.
    PackRecordStore broken([this] { return dir.filePath(QStringLiteral("blocked/records")); });
    PackRecordsViewModel failing(broken, exporter);
    time.clock.run(failing.refresh());
    EXPECT_TRUE(failing.error().has_value());
    EXPECT_FALSE(failing.loading());
    // Nothing had been loaded before the failure, so the page is still the empty one the model
    // began with.
    EXPECT_EQ(failing.page().total, 0);
}

// Needs no refresh: the range is adjusted within the call that chooses the day.
TEST_F(PackRecordsViewModelTest, ChoosingADayPastTheOtherEndNarrowsTheRangeToThatDay)
{
    model.chooseThrough(QDate(2025, 5, 1));
    // The new start lies after the end, 10 May against 1 May, so the end moves with it. The day
    // chosen last wins, and the range never runs backwards.
    model.chooseFrom(QDate(2025, 5, 10));
    EXPECT_EQ(model.from(), QDate(2025, 5, 10));
    EXPECT_EQ(model.through(), QDate(2025, 5, 10));
    // The same from the other side: an end on 3 May pulls the start back from 10 May.
    model.chooseThrough(QDate(2025, 5, 3));
    EXPECT_EQ(model.from(), QDate(2025, 5, 3));
    EXPECT_EQ(model.through(), QDate(2025, 5, 3));
    model.chooseFrom(QDate(2025, 5, 1));
    EXPECT_EQ(model.through(), QDate(2025, 5, 3)) << "a range that runs forward stays";
    model.setSearch(QStringLiteral("SN"));
    model.setStatus(QStringLiteral("failed"));
    model.setPackageId(kEol);
    model.clearFilters();
    EXPECT_FALSE(model.from() || model.through() || model.status() || model.packageId());
    EXPECT_TRUE(model.search().isEmpty());
}
