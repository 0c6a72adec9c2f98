// The run records on the real program: build/bin/monitor_session runs the application's own
// entry point under Xvfb; its robot finds run records saved earlier through the Scripts
// page's "Run records" button, searches a serial, pages (the pager stays on screen, a new
// page starts at its top), opens a record's details, exports it through the save dialog
// (the list stays where it was), opens the storage page and deletes the records that ended
// before a day (records_journey.h). Screenshots of both pages in both themes and languages
// stay in build/artifacts/records_journey/.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "core/json.h"
#include "support/monitor_session_run.h"

namespace {
} // namespace

TEST(RecordsJourney, FindExportAndCleanUpRunRecordsFromTheScriptsPage)
{
    if (!monitorSessionCanRun())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QString artifacts = freshArtifacts("records_journey");
    const MonitorSessionRun run =
        runMonitorSession(QStringLiteral("records"), artifacts, QStringLiteral("records.json"), Json::object(), 1200000);
    const std::string log = run.log.toStdString();
    ASSERT_TRUE(playedThrough(run)) << log;

    const Json& steps = run.result["steps"];
    ASSERT_EQ(stepOrder(steps), (std::vector<std::string>{"seeded", "opened", "filtered", "paged", "details", "exported",
                                                          "afterExport", "storage", "confirmation", "deleted", "chinese"}))
        << log;
    EXPECT_EQ(stepNamed(steps, "seeded")["records"], 26);
    EXPECT_EQ(str(stepNamed(steps, "opened"), "count"), "Records: 26");
    EXPECT_EQ(str(stepNamed(steps, "opened"), "page"), "1 / 2");
    // A full page that scrolls, and the pager on screen without scrolling past its cards.
    EXPECT_EQ(stepNamed(steps, "opened")["cards"], 20);
    EXPECT_TRUE(stepNamed(steps, "opened").value("scrollable", false));
    EXPECT_TRUE(stepNamed(steps, "opened").value("pagerInReach", false));

    // "QVP-25-01" is in QVP-25-010 to QVP-25-019, newest first.
    const Json& filtered = stepNamed(steps, "filtered");
    EXPECT_EQ(str(filtered, "count"), "Records: 10");
    ASSERT_EQ(filtered["serials"].size(), 10u);
    EXPECT_EQ(filtered["serials"][0], "QVP-25-019");
    EXPECT_EQ(filtered["serials"][9], "QVP-25-010");

    EXPECT_EQ(str(stepNamed(steps, "paged"), "page"), "2 / 2");
    EXPECT_EQ(stepNamed(steps, "paged")["shown"], 6);
    EXPECT_FALSE(stepNamed(steps, "paged").value("nextEnabled", true));
    // Next pressed at the end of the first page: the second starts at its top.
    EXPECT_TRUE(stepNamed(steps, "paged").value("pagerInReachAtTheEnd", false));
    EXPECT_EQ(stepNamed(steps, "paged").value("scrolledTo", -1), 0);

    // The newest record: the other pack's last run.
    const Json& details = stepNamed(steps, "details");
    EXPECT_EQ(str(details, "serial"), "QVP-25-025");
    EXPECT_EQ(str(details, "recordId").size(), 64u);

    const Json& exported = stepNamed(steps, "exported");
    EXPECT_EQ(str(exported, "offered"), "test-" + str(exported, "recordId").substr(0, 12) + ".json");
    EXPECT_TRUE(exported.value("sameAsStored", false));
    EXPECT_GT(exported.value("bytes", 0), 100);
    EXPECT_EQ(str(exported, "snackBar"), "File exported");
    // The export leaves the list where it was.
    const Json& afterExport = stepNamed(steps, "afterExport");
    EXPECT_EQ(afterExport.value("scrolledTo", -1), afterExport.value("scrolledBefore", -2));

    EXPECT_EQ(str(stepNamed(steps, "storage"), "count"), "Records: 26");
    EXPECT_TRUE(QString::fromStdString(str(stepNamed(steps, "storage"), "size")).startsWith("Local storage used: "));
    const QString confirmation = QString::fromStdString(str(stepNamed(steps, "confirmation"), "text"));
    EXPECT_TRUE(confirmation.startsWith("Delete 8 records and their internal reports, freeing approximately "))
        << confirmation.toStdString();
    EXPECT_TRUE(confirmation.contains("\nDelete before date: 2025-02-01\n0 busy records are excluded."));
    EXPECT_EQ(str(stepNamed(steps, "deleted"), "result"), "Deleted: 8; skipped: 0; failed: 0.");
    EXPECT_EQ(stepNamed(steps, "deleted")["records"], 18);
    EXPECT_EQ(str(stepNamed(steps, "deleted"), "count"), "Records: 18");

    EXPECT_EQ(str(stepNamed(steps, "chinese"), "count"), "记录数量: 18");
    EXPECT_EQ(str(stepNamed(steps, "chinese"), "storageCount"), "记录数量: 18");
    for (const char* page : {"records-page", "storage-page"})
        for (const char* language : {"en", "zh"})
            for (const char* theme : {"light", "dark"}) {
                const QString file = QDir(artifacts).filePath(QStringLiteral("%1-%2-%3.png").arg(page, language, theme));
                EXPECT_GT(QFileInfo(file).size(), 10000) << file.toStdString();
            }
}
