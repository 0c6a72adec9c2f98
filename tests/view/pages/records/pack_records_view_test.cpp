// The run-records page and its storage page on a real store and a real event loop, opened
// through their entry over a window: the pager and filters as shown, the details, exports
// through the platform's save dialog into real folders, and deletions that free what their
// preview said.
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "core/fire_and_forget.h"
#include "core/sqlite_database.h"
#include "generated/app_localizations.h"
#include "model/bms_script/pack_record_exporter.h"
#include "support/pack_records_seed.h"
#include "support/shown_widget.h"
#include "support/work_teardown.h"
#include "view/pages/records/pack_record_card.h"
#include "view/pages/records/pack_record_dialogs.h"
#include "view/pages/records/pack_record_texts.h"
#include "view/pages/records/pack_records_view.h"
#include "view/pages/records/pack_storage_view.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_page_route.h"
#include "view/widgets/app_snack_bar.h"
#include "view_model/pack_records_view_model.h"

namespace {
// Local time is Berlin's, set before anything reads the zone.
const bool kBerlinTime = [] {
    // The last argument replaces a TZ already set in the environment, and tzset makes the C
    // library read the new value. The expected texts depend on this zone: +02:00 for the June 2025
    // runs, +01:00 around the start of 1970.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return true;
}();

// Shared by the seeded runs, so the pack filter has one entry besides its first one.
const QString kPack = QStringLiteral("com.example.eol");

// Runs the event loop until the condition holds, giving up after 15 seconds with false. Callers
// assert the result, since going on after a timeout would check a half-updated page. A condition
// that already holds returns at once, without running the loop.
bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 15000); }

QString labelText(const QString& name)
{
    // An absent label and an empty one both give an empty string, so comparing with a non-empty
    // text also proves that the label was found.
    auto* label = shownWidget<QLabel>(name);
    return label ? label->text() : QString();
}

QString snackText()
{
    // A snack bar is looked for in the whole application, not only below the window. Hidden bars
    // are passed over, so an empty result means that no message is showing.
    for (QWidget* w : QApplication::allWidgets())
        if (auto* bar = qobject_cast<AppSnackBar*>(w); bar && bar->isVisible())
            return bar->message();
    return {};
}

QByteArray contents(const QString& path)
{
    // A file that cannot be opened reads as empty, like an empty file. The expected contents in
    // these tests are non-empty, so a missing file fails the comparison.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class PackRecordsViewTest : public ::testing::Test {
protected:
    PackRecordsViewTest()
    {
        // A fixed size keeps the checks that depend on layout repeatable, such as a scroll range
        // over 600 and which card is on screen at offset 400.
        window.resize(1200, 900);
    }
    // The body runs before the members are destroyed, so the window, the store and the folder
    // still exist while dialogs, page and detached work are brought to an end, in that order.
    ~PackRecordsViewTest() override
    {
        // A test that stopped at a failed assertion can leave its save dialog open with an export
        // waiting on it. Rejecting the dialog lets that export end before the page closes.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w))
                d->reject();
        // Null when the test has closed the page itself; there is then nothing to close, and the
        // wait below ends at once.
        if (AppPageRoute* route = pageRoute())
            route->closePage();
        waitFor([this] { return !page(); });
        // A read the page started may still be running on the store: it ends before the
        // store goes, instead of resuming into a later test.
        EXPECT_TRUE(waitOutDetachedWork());
    }

    // Records of one pack at 08:00, 08:01, ... local time on 2025-06-02, serial SN-<i>.
    std::vector<PackRecord> seed(int count, int first = 0, bool reportExpected = false, const QString& padding = {})
    {
        // The result is in seeding order, oldest first, while the page lists newest first. After
        // seed(41), saved[40] heads page 1 and saved[0] stands alone on page 3.
        std::vector<PackRecord> saved;
        for (int i = first; i < first + count; ++i)
            saved.push_back(seedRun(store, {kPack, QStringLiteral("End of line"), QStringLiteral("run-%1").arg(i),
                                            QStringLiteral("passed"), QStringLiteral("SN-%1").arg(i), runTime(i)},
                                    reportExpected, padding));
        return saved;
    }
    static QString runTime(int minute)
    {
        // Minute 40 gives 2025-06-02T08:40:00.000, without an offset because the time is local.
        // QTime wraps at midnight and the date stays fixed, so minutes must stay below 960 to keep
        // the runs in order.
        return QDateTime(QDate(2025, 6, 2), QTime(8, 0).addSecs(60 * minute), Qt::LocalTime).toString(Qt::ISODateWithMs);
    }

    // Opens the page through its entry over the window and waits for its first listing.
    void open()
    {
        // The window has to be visible first: the lookups in these tests find only widgets that
        // are shown.
        window.show();
        // The opening runs detached, so nothing here waits for it directly; the wait below watches
        // for the page in the window instead.
        fireAndForget(PackRecordsView::open(&window, store, exporter), "open run records");
        // A failed ASSERT leaves only this helper, not the test that called it. The page is
        // checked first because viewModel() needs one.
        ASSERT_TRUE(waitFor([this] { return page() && !page()->viewModel().loading(); }));
        // The page rebuilds itself later, from the event loop. Rebuilding now brings the widgets
        // up to the model's state before the test reads them.
        page()->rebuildNow();
    }
    // Looked up anew at each call, so null means that the page is not open yet or has already been
    // destroyed. The waits for a closed page rely on this.
    PackRecordsView* page() const { return window.findChild<PackRecordsView*>(); }
    AppPageRoute* pageRoute() const { return page() ? AppPageRoute::of(page()) : nullptr; }
    // Dereferences the page without a check: call it only while the page is open.
    PackRecordsViewModel& model() const { return page()->viewModel(); }
    // Waits until no operation runs and the page shows the state.
    void settle()
    {
        // This checks that no work is running, not that some has run. Called straight after a
        // click, it relies on the click having set loading or busy already; for a change that
        // arrives later, wait for its effect first.
        ASSERT_TRUE(waitFor([this] { return !model().loading() && !model().busy(); }));
        page()->rebuildNow();
    }
    // The record id is part of the object name, so a null result means that no shown card holds
    // this record at the moment.
    QWidget* card(const QString& recordId) const { return shownWidget(QStringLiteral("records-card-") + recordId); }
    // Button names repeat from card to card, so the search stays inside the card of one record. A
    // file key picks one of several file buttons with the same name; without a key the first match
    // is taken. Null when the card is not shown or has no such button.
    QPushButton* cardButton(const QString& recordId, const QString& name, const QString& fileKey = {}) const
    {
        QWidget* c = card(recordId);
        if (!c)
            return nullptr;
        for (auto* b : c->findChildren<QPushButton*>(name))
            if (fileKey.isEmpty() || b->property("fileKey").toString() == fileKey)
                return b;
        return nullptr;
    }
    QFileDialog* saveDialog() const
    {
        // Closed dialogs can linger as hidden top-level widgets until they are deleted, so only a
        // visible one counts.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }
    // The user types a full path into the save dialog and saves.
    void saveAs(const QString& path)
    {
        ASSERT_TRUE(waitFor([this] { return saveDialog() != nullptr; }));
        QFileDialog* dialog = saveDialog();
        // This is the object name Qt gives the name field of its own file dialog; a native
        // platform dialog has no such child widget.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(path);
        // Proves that the dialog resolved the typed text to exactly this path, so that a later
        // failure cannot come from a different folder.
        ASSERT_EQ(dialog->selectedFiles().value(0), path);
        // The cast is needed to call accept from here: QFileDialog declares it protected, QDialog
        // public.
        static_cast<QDialog*>(dialog)->accept(); // past the dialog's own overwrite prompt
    }
    void chooseDay(QDate day)
    {
        // The calendar opens from the event loop after the button press, so it has to be awaited
        // before it is used.
        ASSERT_TRUE(waitFor([] { return shownWidget<QCalendarWidget>(QStringLiteral("recordsCalendar")) != nullptr; }));
        shownWidget<QCalendarWidget>(QStringLiteral("recordsCalendar"))->setSelectedDate(day);
        // Returns right after the press. The caller has to wait for what the choice sets off: a
        // new listing or a confirmation dialog.
        shownWidget<QPushButton>(QStringLiteral("records-date-ok"))->click();
    }
    void closeDialog(const QString& name)
    {
        // The wait also covers dialogs that appear only after work on the store. Streaming the
        // name tells which dialog was missing when the helper fails.
        ASSERT_TRUE(waitFor([&] { return shownWidget<AppDialog>(name) != nullptr; })) << name.toStdString();
        shownWidget<AppDialog>(name)->closeButton()->click();
        // Waiting until the dialog is gone keeps it from being found again by a later lookup of
        // the same name.
        ASSERT_TRUE(waitFor([&] { return shownWidget<AppDialog>(name) == nullptr; }));
    }

    // Members are destroyed in reverse order: window, exporter, store, then the folder. The folder
    // must stay first, because the store finds its path through it and the exporter works on the
    // store.
    QTemporaryDir dir;
    PackRecordStore store{[this] { return dir.filePath(QStringLiteral("records")); }};
    PackRecordExporter exporter{store};
    QWidget window;
};
} // namespace

TEST_F(PackRecordsViewTest, PagesThroughFiltersBySerialAndShowsARecordInFull)
{
    // 41 records at 20 to a page make three pages of 20, 20 and 1, so the last page shows a single
    // card.
    const std::vector<PackRecord> saved = seed(41);
    open();
    EXPECT_EQ(labelText(QStringLiteral("records-count")), "Records: 41");
    EXPECT_EQ(labelText(QStringLiteral("records-page")), "1 / 3");
    EXPECT_EQ(shownWidget(QStringLiteral("records-empty")), nullptr);
    // The bar of the full page holds the page's own controls.
    auto* storage = shownWidget<QToolButton>(QStringLiteral("records-storage"));
    ASSERT_NE(storage, nullptr);
    // The button belongs to the route around the page rather than to some other bar of the window.
    EXPECT_EQ(AppPageRoute::of(storage), pageRoute());
    EXPECT_EQ(storage->toolTip(), "Storage management");
    EXPECT_FALSE(shownWidget<QToolButton>(QStringLiteral("records-previous"))->isEnabled());
    EXPECT_NE(card(saved[40].id()), nullptr) << "newest first";

    // Settling after each press makes the second one start from page 2; two presses in a row could
    // meet a page that is still loading.
    for (int i = 0; i < 2; ++i) {
        shownWidget<QToolButton>(QStringLiteral("records-next"))->click();
        settle();
    }
    EXPECT_EQ(labelText(QStringLiteral("records-page")), "3 / 3");
    EXPECT_FALSE(shownWidget<QToolButton>(QStringLiteral("records-next"))->isEnabled());
    EXPECT_NE(card(saved[0].id()), nullptr);
    // Counts visible cards only, because cards left over from the full pages stay in the page as
    // hidden children. The pattern takes names ending in a 64-digit id, which leaves out other
    // widgets whose names start the same way.
    int cards = 0;
    for (QWidget* w : page()->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^records-card-[0-9a-f]{64}$"))))
        cards += w->isVisible() ? 1 : 0;
    EXPECT_EQ(cards, 1);

    // The pack choice, the statuses and the serial search.
    auto* pack = shownWidget<QComboBox>(QStringLiteral("records-pack"));
    // Entry 0 stands for all packs and entry 1 for the one pack the runs belong to.
    ASSERT_EQ(pack->count(), 2);
    EXPECT_EQ(pack->itemText(1), "End of line (com.example.eol)");
    EXPECT_EQ(shownWidget<QComboBox>(QStringLiteral("records-status"))->itemText(4), "Stopped");
    auto* search = shownWidget<QLineEdit>(QStringLiteral("records-search"));
    // The first search is sent with the Return key and the next one with the button, so both ways
    // are covered.
    search->setText(QStringLiteral("SN-3"));
    QTest::keyClick(search, Qt::Key_Return);
    settle();
    EXPECT_EQ(labelText(QStringLiteral("records-count")), "Records: 11") << "SN-3 and SN-30 to SN-39";
    EXPECT_EQ(labelText(QStringLiteral("records-page")), "1 / 1");
    search->setText(QStringLiteral("SN-40"));
    shownWidget<QToolButton>(QStringLiteral("records-search-button"))->click();
    settle();
    ASSERT_EQ(model().page().total, 1);

    // The card and its details.
    QWidget* found = card(saved[40].id());
    ASSERT_NE(found, nullptr);
    // The label texts are gathered from the whole card, so the checks do not depend on how the
    // labels are arranged. Run 40 started 40 minutes after 08:00, hence 08:40:00.
    QStringList texts;
    for (auto* label : found->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains("2025-06-02 08:40:00 · Passed")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("Device / production serial: SN-40"));
    EXPECT_TRUE(texts.contains("No custom report"));
    cardButton(saved[40].id(), QStringLiteral("records-details"))->click();
    ASSERT_TRUE(waitFor([] { return shownWidget(QStringLiteral("recordsDetailsDialog")) != nullptr; }));
    // The details show the same text that an export would write, read as UTF-8, so the two cannot
    // drift apart unnoticed.
    EXPECT_EQ(labelText(QStringLiteral("recordsDetailsJson")), QString::fromUtf8(PackRecordExporter::jsonExport(saved[40])));
    EXPECT_EQ(shownWidget<AppDialog>(QStringLiteral("recordsDetailsDialog"))->maxWidth(), 900);
    closeDialog(QStringLiteral("recordsDetailsDialog"));

    // Clear filters: everything again, from page 1.
    shownWidget<QPushButton>(QStringLiteral("records-clear-filters"))->click();
    settle();
    // The field is the same widget as before the clearing, emptied rather than replaced.
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_EQ(labelText(QStringLiteral("records-count")), "Records: 41");

    // Closing the page disposes its view model.
    QPointer<PackRecordsViewModel> viewModel(&model());
    pageRoute()->closePage();
    ASSERT_TRUE(waitFor([&] { return !viewModel; }));
}

TEST_F(PackRecordsViewTest, ExportsARecordAndAReportFileIntoARealFolder)
{
    const PackRecord record = seed(1).front();
    // The content is 5009 bytes long, so a cut or altered copy shows in the byte comparison
    // further down.
    const QByteArray report = QByteArray("%PDF-1.4\n") + QByteArray(5000, 'r');
    seedReport(store, record.id(), QStringLiteral("report"), QStringLiteral("Q&A report.pdf"), report);
    // Read back after the report was added: the copy returned by seed() is older, and the export
    // is compared with the record as it is now stored.
    const PackRecord stored = *syncAwait(store.get(record.id()));
    open();
    const QString folder = dir.filePath(QStringLiteral("exports"));
    ASSERT_TRUE(QDir().mkpath(folder));

    cardButton(record.id(), QStringLiteral("records-export-json"))->click();
    saveAs(QDir(folder).filePath(QStringLiteral("record.json")));
    ASSERT_TRUE(waitFor([] { return snackText() == "File exported"; }));
    EXPECT_EQ(contents(QDir(folder).filePath(QStringLiteral("record.json"))), PackRecordExporter::jsonExport(stored));
    // The first export has to be over before the next begins, because the buttons are disabled
    // while an operation runs.
    settle();

    QPushButton* file = cardButton(record.id(), QStringLiteral("records-export-file"), QStringLiteral("report"));
    ASSERT_NE(file, nullptr);
    // A single ampersand in a button's text marks a shortcut key and is not drawn. Doubled, it
    // shows as one, so the user reads "Q&A report.pdf".
    EXPECT_EQ(file->text(), "Q&&A report.pdf") << "the pack's name, no shortcut mark";
    file->click();
    saveAs(QDir(folder).filePath(QStringLiteral("copy.pdf")));
    // The message of the first export may still be on screen, so it cannot tell that the second
    // one is done. The file itself and the end of the operation are awaited instead.
    ASSERT_TRUE(waitFor([this, &folder] { return QFile::exists(QDir(folder).filePath(QStringLiteral("copy.pdf"))) && !model().busy(); }));
    EXPECT_EQ(contents(QDir(folder).filePath(QStringLiteral("copy.pdf"))), report);
    // Hidden files are listed too, so a temporary file left by an export would show up here. The
    // listing is sorted by name.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"copy.pdf", "record.json"}));
}

// An export changes only what the cards' buttons allow: the same cards stay where the list
// was scrolled to, and the pressed button has the focus again afterwards. Another page
// starts at the top, and the pager is outside the scrolled list.
TEST_F(PackRecordsViewTest, AnExportLeavesTheListWhereItIsAndANewPageStartsAtTheTop)
{
    // Page 1 holds records[24] down to records[5], and the other five are on page 2. That makes
    // the first page long enough to scroll and leaves a second one to turn to.
    const std::vector<PackRecord> records = seed(25);
    open();
    // Keyboard focus goes to widgets of the active window, and this test follows the focus through
    // an export.
    QApplication::setActiveWindow(&window);
    auto* scroll = shownWidget<QScrollArea>(QStringLiteral("records-scroll"));
    ASSERT_NE(scroll, nullptr);
    QWidget* pager = shownWidget(QStringLiteral("records-pager"));
    ASSERT_NE(pager, nullptr);
    EXPECT_FALSE(scroll->isAncestorOf(pager));
    QScrollBar* bar = scroll->verticalScrollBar();
    // Cards are added over several turns of the event loop, so the scroll range grows for a while.
    // Setting 400 too early would be cut to the range of that moment.
    ASSERT_TRUE(waitFor([bar] { return bar->maximum() > 600; }));
    bar->setValue(400);

    // The newest record (the 25th) heads the list; the 22nd is on screen at 400.
    const QString id = records[21].id();
    // The QPointer would turn null if the card were destroyed, so the later comparison also
    // catches a card that was replaced.
    const QPointer<QWidget> card = this->card(id);
    QPushButton* exportButton = cardButton(id, QStringLiteral("records-export-json"));
    ASSERT_NE(exportButton, nullptr);
    // click() does not move the focus as a real mouse press does, so it is set by hand.
    exportButton->setFocus(Qt::MouseFocusReason);
    exportButton->click();
    ASSERT_TRUE(waitFor([this] { return saveDialog() != nullptr; }));
    // The open dialog means that the export is still running. The rebuild brings that state to the
    // buttons before they are checked.
    page()->rebuildNow();
    EXPECT_FALSE(exportButton->isEnabled()) << "disabled while the export runs";
    saveAs(dir.filePath(QStringLiteral("record.json")));
    ASSERT_TRUE(waitFor([] { return snackText() == "File exported"; }));
    settle();
    EXPECT_EQ(this->card(id), card.data()) << "the same card, not one made anew";
    EXPECT_EQ(bar->value(), 400);
    EXPECT_TRUE(exportButton->isEnabled());
    // Qt takes the focus from a widget that gets disabled, so the page has to give it back once
    // the export is over.
    EXPECT_EQ(exportButton->window()->focusWidget(), exportButton);

    shownWidget<QToolButton>(QStringLiteral("records-next"))->click();
    // Waits for the page number as well as the end of loading, so the check of the scroll position
    // cannot run on page 1.
    ASSERT_TRUE(waitFor([this] { return model().currentPage() == 2 && !model().loading(); }));
    page()->rebuildNow();
    EXPECT_EQ(bar->value(), 0);
}

// A page's cards are made a few at a turn of the event loop, the top ones first, so that no
// turn makes all of them; another page of the listing then makes no widget at all.
TEST_F(PackRecordsViewTest, MakesAPagesCardsAFewAtATurnAndAnotherPageMakesNoWidgets)
{
    const std::vector<PackRecord> saved = seed(45);
    // Before each event the loop hands the page (its rebuilds come as such: a posted call or
    // a timer): its cards so far, and whether the shown ones are its records from the top,
    // in order.
    struct Turn {
        std::size_t cards = 0;
        bool fromTheTop = true;
    };
    // Installed on the application, the filter sees an event before it is delivered. Each entry
    // therefore holds what the turns before it have made, and cards made by the last event are in
    // no entry.
    struct TurnWatch : QObject {
        std::vector<Turn> turns;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // Only posted calls and timers count as turns; paint, layout and input events say
            // nothing about the pace of the rebuilds.
            const bool fromTheLoop = event->type() == QEvent::MetaCall || event->type() == QEvent::Timer;
            if (auto* p = qobject_cast<PackRecordsView*>(watched); p && fromTheLoop) {
                // Counts hidden cards too, because the limit is on making cards, not on showing
                // them.
                Turn turn{std::size_t(p->findChildren<PackRecordCard*>().size())};
                const std::vector<PackRecord>& records = p->viewModel().page().records;
                // Walks the shown cards and the records side by side: the first card must hold
                // record 0, the second record 1, and so on. Cards without a record are skipped.
                // One mismatch, or more cards than records, clears the flag for the turn.
                std::size_t i = 0;
                for (PackRecordCard* c : p->findChildren<PackRecordCard*>())
                    if (c->isVisibleTo(p) && !c->recordId().isEmpty())
                        turn.fromTheTop = turn.fromTheTop && i < records.size() && c->recordId() == records[i++].id();
                turns.push_back(turn);
            }
            // False lets the event go on to its receiver, so watching changes nothing in how the
            // page works.
            return false;
        }
    } watch;
    qApp->installEventFilter(&watch);
    // The steps of open() are repeated without its rebuildNow(), which would rebuild outside the
    // event loop and blur the pace measured here.
    window.show();
    fireAndForget(PackRecordsView::open(&window, store, exporter), "open run records");
    // The page is complete when it has its 20 cards and no further rebuild is waiting; the end of
    // loading alone comes before the last cards are made.
    ASSERT_TRUE(waitFor([this] {
        return page() && !model().loading() && !page()->rebuildPending() && page()->findChildren<PackRecordCard*>().size() == 20;
    }));
    qApp->removeEventFilter(&watch);
    // Page 1 of the 45 runs goes from saved[44] down to saved[25], so its first and last card are
    // checked.
    EXPECT_NE(card(saved[44].id()), nullptr);
    EXPECT_NE(card(saved[25].id()), nullptr);
    std::size_t before = 0;
    std::size_t growths = 0;
    for (const Turn& turn : watch.turns) {
        // The counts are unsigned, so a fall in their number would wrap to a huge difference and
        // fail as well.
        EXPECT_LE(turn.cards - before, PackRecordsView::kCardsPerTurn) << "cards made in one turn";
        EXPECT_TRUE(turn.fromTheTop);
        growths += turn.cards > before ? 1 : 0;
        before = turn.cards;
    }
    // One growth fewer is accepted because the cards of the last turn may come after the last
    // recorded entry. At 4 cards a turn, for example, 20 cards take 5 turns and at least 4 growths
    // must be seen.
    EXPECT_GE(growths, 20 / PackRecordsView::kCardsPerTurn - 1);

    const auto widgets = [this] { return page()->findChildren<QWidget*>().size(); };
    // Hidden children are included, so a widget made and then hidden would still change the count.
    const qsizetype made = widgets();
    shownWidget<QToolButton>(QStringLiteral("records-next"))->click();
    settle();
    EXPECT_NE(card(saved[24].id()), nullptr);
    EXPECT_EQ(widgets(), made) << "the next page shows its records on the widgets already made";
    auto* search = shownWidget<QLineEdit>(QStringLiteral("records-search"));
    search->setText(QStringLiteral("SN-4"));
    QTest::keyClick(search, Qt::Key_Return);
    settle();
    EXPECT_EQ(labelText(QStringLiteral("records-count")), "Records: 6") << "SN-4 and SN-40 to SN-44";
    shownWidget<QPushButton>(QStringLiteral("records-clear-filters"))->click();
    settle();
    // The filter left 6 records and the clearing brings back 20, so 14 cards were hidden and shown
    // again rather than deleted and remade.
    EXPECT_EQ(widgets(), made) << "nor does a filter and its clearing";
}

// A refresh shows its progress over the top of the page: the list stays where it is, so
// that the page is neither laid out nor painted anew for each refresh.
// The files an ended process left in the report folder go once the page has shown its first
// listing: the sweep follows the page, never runs beside its first read.
TEST_F(PackRecordsViewTest, ThePageShownSweepsTheReportFilesOfNoRecord)
{
    seed(3);
    syncAwait(store.settle());
    // The folder name has the form of a record id, 64 hexadecimal digits, but belongs to none of
    // the three runs.
    const QString orphan = dir.filePath(QStringLiteral("records/reports/") + QString(64, QLatin1Char('e')) + QStringLiteral("/left.tmp"));
    QDir().mkpath(QFileInfo(orphan).path());
    {
        // The inner block closes the file, so its content is written out before a store looks at
        // the folder.
        QFile file(orphan);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("left");
    }
    // A new session's store over the same folder, first opened by the page.
    PackRecordStore fresh{[this] { return dir.filePath(QStringLiteral("records")); }};
    PackRecordExporter freshExporter{fresh};
    bool swept = false;
    QObject::connect(&fresh, &PackRecordStore::reportsSwept, [&swept] { swept = true; });
    window.show();
    fireAndForget(PackRecordsView::open(&window, fresh, freshExporter), "open run records");
    // Waits for the sweep's own signal, since the end of the first listing does not tell whether
    // the sweep has run.
    ASSERT_TRUE(waitFor([&swept] { return swept; }));
    EXPECT_FALSE(QFileInfo::exists(orphan));
    EXPECT_EQ(page()->viewModel().page().total, 3);
    // The second store and exporter are local and die at the end of this test, before the
    // fixture's destructor runs. The page and its detached work must therefore end here.
    pageRoute()->closePage();
    ASSERT_TRUE(waitFor([this] { return !page(); }));
    EXPECT_TRUE(waitOutDetachedWork());
}

TEST_F(PackRecordsViewTest, ARefreshShowsItsProgressWithoutMovingTheList)
{
    seed(3);
    open();
    auto* scroll = shownWidget<QScrollArea>(QStringLiteral("records-scroll"));
    ASSERT_NE(scroll, nullptr);
    // Carries out a pending layout at once; otherwise the position remembered here could be an
    // outdated one.
    page()->layout()->activate();
    const QRect before = scroll->geometry();
    EXPECT_EQ(shownWidget(QStringLiteral("records-progress")), nullptr);
    fireAndForget(model().refresh(), "refresh");
    // Loading must be true as soon as refresh() returns, before the event loop runs again.
    // settle() after a click depends on the same behaviour.
    ASSERT_TRUE(model().loading());
    page()->rebuildNow();
    page()->layout()->activate();
    QWidget* progress = shownWidget(QStringLiteral("records-progress"));
    ASSERT_NE(progress, nullptr);
    // Three pixels high and placed at the page's corner, it lies over the content instead of
    // taking a row of its own. That is why the list keeps its position.
    EXPECT_EQ(progress->geometry(), QRect(0, 0, page()->width(), 3)) << "across the top of the page";
    EXPECT_EQ(scroll->geometry(), before);
    settle();
    page()->layout()->activate();
    EXPECT_EQ(shownWidget(QStringLiteral("records-progress")), nullptr);
    EXPECT_EQ(scroll->geometry(), before);
}

// Another page shows its records on the cards already made: no card is made anew, and a
// change of one record touches that card alone.
TEST_F(PackRecordsViewTest, AnotherPageReusesTheCardsAndAChangeTouchesOnlyItsCard)
{
    // The runs are saved with a report still expected, so that one of them can be reported as
    // failed further down.
    const std::vector<PackRecord> records = seed(45, 0, true);
    open();
    const auto shownCards = [this] {
        std::vector<QWidget*> cards;
        for (QWidget* w : page()->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^records-card-[0-9a-f]{64}$"))))
            if (w->isVisible())
                cards.push_back(w);
        // Sorted by address, so two calls can be compared as sets of widgets whatever order the
        // search returns them in.
        std::sort(cards.begin(), cards.end());
        return cards;
    };
    const std::vector<QWidget*> first = shownCards();
    ASSERT_EQ(first.size(), 20u);
    // The QPointers show later whether a card still exists; the plain pointers in the other list
    // could not tell that.
    std::vector<QPointer<QWidget>> made(first.begin(), first.end());

    shownWidget<QToolButton>(QStringLiteral("records-next"))->click();
    settle();
    EXPECT_EQ(labelText(QStringLiteral("records-page")), "2 / 3");
    EXPECT_EQ(shownCards(), first) << "the same cards show the next page";
    EXPECT_NE(card(records[24].id()), nullptr);
    EXPECT_EQ(card(records[44].id()), nullptr) << "the first page's records are no longer shown";
    shownWidget<QToolButton>(QStringLiteral("records-next"))->click();
    settle();
    ASSERT_EQ(shownCards().size(), 5u);
    // The last page shows 45 - 40 = 5 cards, so 15 of the 20 first made must still exist without
    // being visible.
    for (const QPointer<QWidget>& c : made)
        EXPECT_TRUE(c) << "a card of an emptier page waits, hidden, for the next";

    // One record's report fails: its card says so; the others keep what they show.
    QWidget* changed = card(records[2].id());
    QWidget* other = card(records[3].id());
    ASSERT_TRUE(changed && other);
    // Elided labels count only while visible, so text held by a hidden one is not taken for
    // something the card shows.
    const auto labels = [](QWidget* w) {
        QStringList texts;
        for (auto* label : w->findChildren<QLabel*>())
            texts << label->text();
        for (auto* label : w->findChildren<AppElidedLabel*>())
            if (label->isVisible())
                texts << label->text();
        return texts;
    };
    const QStringList otherBefore = labels(other);
    // Remembered before the change, because the model learns of it later through the event loop.
    // Without the higher number to wait for, settle() could return before the change has arrived,
    // and the old card would be checked.
    const quint64 before = model().generation();
    syncAwait(store.reportFailure(records[2].id(), QStringLiteral("seed"), QStringLiteral("printer jammed")));
    ASSERT_TRUE(waitFor([this, before] { return model().generation() > before && !model().loading(); }));
    settle();
    EXPECT_EQ(card(records[2].id()), changed);
    EXPECT_TRUE(labels(changed).contains("printer jammed")) << labels(changed).join('|').toStdString();
    EXPECT_EQ(labels(other), otherBefore);
}

TEST_F(PackRecordsViewTest, AnExportIntoAFolderThatCannotBeMadeFailsClearlyAndWritesNothing)
{
    const PackRecord record = seed(1).front();
    open();
    // A regular file where the folder would have to be: no folder can be made below it,
    // even by root.
    const QString blocker = dir.filePath(QStringLiteral("exports"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    const QString target = blocker + QStringLiteral("/record.json");
    cardButton(record.id(), QStringLiteral("records-export-json"))->click();
    saveAs(target);
    ASSERT_TRUE(waitFor([] { return shownWidget(QStringLiteral("recordsFailureDialog")) != nullptr; }));
    const QString failure = labelText(QStringLiteral("recordsFailureText"));
    // Only the beginning is compared; what follows the colon is the reason for the failure, which
    // can differ from system to system.
    EXPECT_TRUE(failure.startsWith(QStringLiteral("The file ") + target + QStringLiteral(" could not be saved: ")))
        << failure.toStdString();
    EXPECT_EQ(shownWidget<AppDialog>(QStringLiteral("recordsFailureDialog"))->titleLabel()->text(),
              "Unable to complete the record operation");
    EXPECT_TRUE(snackText().isEmpty());
    // The operation counts as ended while the failure dialog is still open, so an unread message
    // does not keep the page busy.
    EXPECT_FALSE(model().busy());
    EXPECT_EQ(contents(blocker), "keep");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"exports", "records"}))
        << "no temporary file left beside it";
    closeDialog(QStringLiteral("recordsFailureDialog"));
}

TEST_F(PackRecordsViewTest, DeletingBeforeADayFreesWhatThePreviewSaidOnDisk)
{
    // Two old runs with reports of known sizes and large envelopes, one recent run.
    const QString padding(30000, QLatin1Char('p'));
    const std::vector<PackRecord> old = seed(2, 0, false, padding);
    seedReport(store, old[0].id(), QStringLiteral("a"), QStringLiteral("a.bin"), QByteArray(1000, 'a'));
    seedReport(store, old[0].id(), QStringLiteral("b"), QStringLiteral("b.bin"), QByteArray(3000, 'b'));
    seedReport(store, old[1].id(), QStringLiteral("c"), QStringLiteral("c.bin"), QByteArray(500, 'c'));
    const PackRecord recent = seedRun(store, {kPack, QStringLiteral("End of line"), QStringLiteral("run-new"),
                                              QStringLiteral("failed"), QStringLiteral("SN-NEW"),
                                              QStringLiteral("2025-06-05T09:00:00.000+02:00")});
    open();
    shownWidget<QToolButton>(QStringLiteral("records-storage"))->click();
    ASSERT_TRUE(waitFor([] { return shownWidget<PackStorageView>(QStringLiteral("packStoragePage")) != nullptr; }));
    const QString folder = dir.filePath(QStringLiteral("records"));
    EXPECT_EQ(labelText(QStringLiteral("records-storage-count")), "Records: 3");
    EXPECT_EQ(labelText(QStringLiteral("records-storage-size")),
              "Local storage used: " + PackRecordTexts::sizeText(bytesOnDisk(folder)));

    // What the store previews for that day, asked the same way the page asks.
    const QDate day(2025, 6, 3);
    // The start of 3 June is the limit: the runs of 2 June at 08:00 and 08:01 lie before it, the
    // one of 5 June after it.
    const PackCleanupPreview preview = syncAwait(store.previewCleanup(PackRecordsViewModel::dayStart(day), std::nullopt));
    ASSERT_EQ(preview.candidates.size(), 2u);
    // The preview counts the UTF-8 bytes of the envelopes and the report files, here 1000 + 3000 +
    // 500 = 4500 bytes. Asserted, because the checks of the freed space build on this sum.
    qint64 envelopes = 0;
    for (const PackRecord& r : old)
        envelopes += r.row().text(QStringLiteral("envelope"))->toUtf8().size();
    ASSERT_EQ(preview.bytes, envelopes + 4500);
    // Both sizes are taken before the deletion starts, the reports and the database apart, because
    // the first shrink to the byte and the second only by whole pages.
    const qint64 reportsBefore = bytesOnDisk(QDir(folder).filePath(QStringLiteral("reports")));
    const qint64 databaseBefore = QFileInfo(QDir(folder).filePath(QStringLiteral("records.db"))).size();

    shownWidget<QPushButton>(QStringLiteral("records-delete-before"))->click();
    chooseDay(day);
    ASSERT_TRUE(waitFor([] { return shownWidget(QStringLiteral("recordsDeletionDialog")) != nullptr; }));
    EXPECT_EQ(labelText(QStringLiteral("recordsDeletionText")),
              "Delete 2 records and their internal reports, freeing approximately " + PackRecordTexts::sizeText(preview.bytes)
                  + "? This cannot be undone. Files already exported are unaffected.\nDelete before date: 2025-06-03\n"
                    "0 busy records are excluded. Records saved or changed after this preview will also be kept.");
    shownWidget<QPushButton>(QStringLiteral("records-confirm-delete"))->click();
    ASSERT_TRUE(waitFor([] { return shownWidget(QStringLiteral("recordsCleanupResultDialog")) != nullptr; }));
    EXPECT_EQ(labelText(QStringLiteral("recordsCleanupResultText")), "Deleted: 2; skipped: 0; failed: 0.");
    closeDialog(QStringLiteral("recordsCleanupResultDialog"));

    // The report folders went to the byte; the database gave back at least the envelopes'
    // pages (less one page per record that they may have shared).
    EXPECT_EQ(reportsBefore - bytesOnDisk(QDir(folder).filePath(QStringLiteral("reports"))), preview.bytes - envelopes);
    const qint64 databaseAfter = QFileInfo(QDir(folder).filePath(QStringLiteral("records.db"))).size();
    // The padding alone makes the two envelopes at least 60000 bytes, so after the allowance of
    // 8192 the file must still have shrunk by more than 51000.
    EXPECT_GE(databaseBefore - databaseAfter, envelopes - 2 * 4096);
    EXPECT_FALSE(syncAwait(store.get(old[0].id())).has_value());
    EXPECT_TRUE(syncAwait(store.get(recent.id())).has_value());
    // The model reads its figures again after the deletion, so the new count has to be awaited
    // before the labels are checked.
    ASSERT_TRUE(waitFor([this] { return model().stats().recordCount == 1 && !model().loading(); }));
    shownWidget<PackStorageView>(QStringLiteral("packStoragePage"))->rebuildNow();
    EXPECT_EQ(labelText(QStringLiteral("records-storage-count")), "Records: 1");
    EXPECT_EQ(model().stats().bytes, bytesOnDisk(folder));
}

TEST_F(PackRecordsViewTest, ABusyRecordIsNamedInTheConfirmationAndSkipped)
{
    // Saved with a report still expected: held until its transfer begins.
    const PackRecord pending = seed(1, 0, true).front();
    open();
    cardButton(pending.id(), QStringLiteral("records-delete"))->click();
    ASSERT_TRUE(waitFor([] { return shownWidget(QStringLiteral("recordsDeletionDialog")) != nullptr; }));
    const QString text = labelText(QStringLiteral("recordsDeletionText"));
    // The only record is held, so nothing is left to delete and the size to free is 0 B.
    EXPECT_TRUE(text.startsWith("Delete 0 records and their internal reports, freeing approximately 0 B?")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\n1 busy records are excluded. Records saved or changed after this preview will also be kept."));
    // Confirming is still possible with nothing to delete; the outcome then tells that the record
    // was skipped, not that it failed.
    shownWidget<QPushButton>(QStringLiteral("records-confirm-delete"))->click();
    ASSERT_TRUE(waitFor([] { return shownWidget(QStringLiteral("recordsCleanupResultDialog")) != nullptr; }));
    EXPECT_EQ(labelText(QStringLiteral("recordsCleanupResultText")), "Deleted: 0; skipped: 1; failed: 0.");
    closeDialog(QStringLiteral("recordsCleanupResultDialog"));
    EXPECT_TRUE(syncAwait(store.get(pending.id())).has_value());
}

TEST_F(PackRecordsViewTest, ClosingThePageDuringAConfirmationDeletesNothing)
{
    const PackRecord record = seed(1).front();
    open();
    cardButton(record.id(), QStringLiteral("records-delete"))->click();
    ASSERT_TRUE(waitFor([] { return shownWidget(QStringLiteral("recordsDeletionDialog")) != nullptr; }));
    // The QPointer turns null when the button is destroyed along with its dialog.
    QPointer<QPushButton> confirm = shownWidget<QPushButton>(QStringLiteral("records-confirm-delete"));
    pageRoute()->closePage();
    ASSERT_TRUE(waitFor([&] { return !page() && !confirm; })) << "the confirmation went with the page";
    // Checked after both page and dialog are gone, so an unanswered confirmation counts as a
    // refusal.
    EXPECT_TRUE(syncAwait(store.get(record.id())).has_value());
}

TEST_F(PackRecordsViewTest, ChoosingDatesNarrowsTheListingAndNamesTheDays)
{
    seed(3);
    // The last microsecond of 4 June in Berlin: a day limit cut to whole seconds or milliseconds
    // would miss this run.
    seedRun(store, {kPack, QStringLiteral("End of line"), QStringLiteral("run-later"), QStringLiteral("error"),
                    QString(), QStringLiteral("2025-06-04T23:59:59.999999+02:00")});
    // Shown cut to the second, before 1970 too: a microsecond before the epoch is 00:59:59 in Berlin.
    const PackRecord early = seedRun(store, {kPack, QStringLiteral("End of line"), QStringLiteral("run-early"),
                                             QStringLiteral("cancelled"), QString(),
                                             QStringLiteral("1969-12-31T23:59:59.999999Z")});
    open();
    QStringList earlyTexts;
    for (auto* label : card(early.id())->findChildren<QLabel*>())
        earlyTexts << label->text();
    EXPECT_TRUE(earlyTexts.contains("1970-01-01 00:59:59 · Stopped")) << earlyTexts.join('|').toStdString();
    EXPECT_EQ(shownWidget<QPushButton>(QStringLiteral("records-from"))->text(), "From: —");
    // The end is set to 1 June first and the start to 4 June after it, which would leave a range
    // that ends before it begins. The later choice wins: the end moves to 4 June as well.
    shownWidget<QPushButton>(QStringLiteral("records-through"))->click();
    chooseDay(QDate(2025, 6, 1));
    settle();
    shownWidget<QPushButton>(QStringLiteral("records-from"))->click();
    chooseDay(QDate(2025, 6, 4));
    settle();
    EXPECT_EQ(shownWidget<QPushButton>(QStringLiteral("records-from"))->text(), "From: 2025-06-04");
    EXPECT_EQ(shownWidget<QPushButton>(QStringLiteral("records-through"))->text(), "Through: 2025-06-04");
    EXPECT_EQ(model().page().total, 1) << "the last moment of the day is in it";
    QStringList texts;
    for (auto* label : card(model().page().records.front().id())->findChildren<QLabel*>())
        texts << label->text();
    // A run without a serial keeps its line, with nothing after the colon.
    EXPECT_TRUE(texts.contains("Device / production serial: ")) << "no serial";
    EXPECT_TRUE(texts.contains("2025-06-04 23:59:59 · Error"));
}

TEST_F(PackRecordsViewTest, SpeaksChinese)
{
    seed(1);
    // Set before the page opens, so that its widgets are made with the Chinese texts.
    AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
    open();
    EXPECT_EQ(labelText(QStringLiteral("records-count")), "记录数量: 1");
    EXPECT_EQ(shownWidget<QToolButton>(QStringLiteral("records-storage"))->toolTip(), "存储管理");
    EXPECT_EQ(shownWidget<QComboBox>(QStringLiteral("records-pack"))->itemText(0), "全部脚本包");
    EXPECT_EQ(shownWidget<QPushButton>(QStringLiteral("records-clear-filters"))->text(), "清除筛选");
    EXPECT_EQ(pageRoute()->findChild<AppElidedLabel*>(QStringLiteral("appPageRouteTitle"))->text(), "运行记录");
    EXPECT_EQ(PackRecordTexts::reportStateLabel(QStringLiteral("failed")), "报告未完成或生成失败；运行结果已保留");
    PackCleanupResult result;
    // One failed id gives the count of 1 and the second line of the text; the flag below adds the
    // third, about space not yet given back.
    result.failed = {QStringLiteral("x")};
    result.vacuumFailed = true;
    EXPECT_EQ(PackRecordDialogs::cleanupResultText(result),
              "已删除：0；已跳过：0；失败：1。\n部分记录未能完整删除，请刷新后重新清理。\n数据库空间尚未完全回收，可重新清理以重试空间回收。");
    // The language holds for the whole process, so it is set back for the tests that follow.
    AppLocalizations::setActiveLanguage(QStringLiteral("en"));
}

TEST(PackRecordTextsTest, SizesAndStatuses)
{
    // The pairs sit at the unit limits. The unit is chosen before rounding: 1048575 is one byte
    // short of a MiB, so it stays in KiB and 1023.999 is shown as 1024.0. 5767168 / 1048576 is
    // exactly 5.5.
    const std::pair<qint64, const char*> sizes[] = {{0, "0 B"},           {1023, "1023 B"},        {1024, "1.0 KiB"},
                                                    {1536, "1.5 KiB"},    {1048575, "1024.0 KiB"}, {1048576, "1.0 MiB"},
                                                    {5767168, "5.5 MiB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(PackRecordTexts::sizeText(bytes), text) << bytes;
    EXPECT_EQ(PackRecordTexts::statusLabel(QStringLiteral("cancelled")), "Stopped");
    EXPECT_EQ(PackRecordTexts::statusLabel(QStringLiteral("aborted")), "aborted") << "shown as stored";
    EXPECT_EQ(PackRecordTexts::reportStateLabel(QStringLiteral("pending")), "Report generation pending");
}

// A record whose envelope cannot be read (nested past the reader's depth) is left out of its
// page and told on the count line; every other record shows.
TEST_F(PackRecordsViewTest, ARecordThatCannotBeReadIsLeftOutAndTold)
{
    const std::vector<PackRecord> saved = seed(3);
    {
        // The row is changed behind the store's back through a connection of its own, which ends
        // with this block before the page opens.
        auto db = SqliteDatabase::open(dir.filePath(QStringLiteral("records/records.db")), SqliteSchema{1, {}});
        db->execute(QStringLiteral("UPDATE records SET envelope = ? WHERE id = ?"),
                    {QStringLiteral("{\"data\":") + QString(101, QLatin1Char('[')) + QString(101, QLatin1Char(']')) + QLatin1Char('}'),
                     saved[1].id()});
    }
    open();
    // The total still counts the unreadable record, because its row exists; only the note after it
    // tells that a card is absent.
    EXPECT_EQ(labelText(QStringLiteral("records-count")), "Records: 3 · 1 on this page cannot be read");
    EXPECT_NE(card(saved[0].id()), nullptr);
    EXPECT_EQ(card(saved[1].id()), nullptr);
    EXPECT_NE(card(saved[2].id()), nullptr);
    // One bad record does not count as a failed listing, so the model reports no error.
    EXPECT_EQ(model().error(), std::nullopt);
}
