/*
 * Plays one user's work with saved run records on the real application window and writes down what
 * the pages show at each step. run() awaits the steps in a fixed order, and each step leaves the
 * window in the state the next one starts from. An action that refreshes the list reads the view
 * model's refresh generation, works a widget found by its object name, then waits in settled() for
 * a later refresh to be on screen. The lookup helpers give null or empty text when nothing visible
 * matches, so conditions can poll them while pages open and close. Figures leave through report()
 * as JSON, and pictures are saved into the same folder.
 */
#include "records_journey.h"

#include <stdexcept>

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextStream>
#include <QToolButton>

#include "core/clock.h"
#include "generated/app_localizations.h"
#include "model/bms_script/pack_record_exporter.h"
#include "model/bms_script/pack_record_store.h"
#include "session_robot.h"
#include "view/app_with_providers.h"
#include "view/my_app.h"
#include "view/pages/records/pack_records_view.h"
#include "view/pages/records/pack_storage_view.h"
#include "view/theme_provider.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_snack_bar.h"
#include "view_model/pack_records_view_model.h"

using namespace session_robot;

// Searches the window's whole widget tree on each call, so callers ask again after a page has
// closed instead of keeping the pointer. A page that exists but is hidden does not count. The
// result is also null before the main window exists, which lets conditions call this at any time.
PackRecordsView* visibleRecordsPage()
{
    MyApp* app = frame();
    if (!app)
        return nullptr;
    for (auto* page : app->findChildren<PackRecordsView*>())
        if (page->isVisible())
            return page;
    return nullptr;
}

namespace {
const QString kPack = QStringLiteral("com.example.eol");
const QString kOtherPack = QStringLiteral("com.example.cells");
// The records of this journey end in 2025; those of January go in the date cleanup.
const QDate kCleanupDay(2025, 2, 1);

// The same search as visibleRecordsPage(), for the storage page. closePages() needs both answers,
// because either page may be open when it is called.
PackStorageView* storagePage()
{
    MyApp* app = frame();
    if (!app)
        return nullptr;
    for (auto* page : app->findChildren<PackStorageView*>())
        if (page->isVisible())
            return page;
    return nullptr;
}

// A button on the card of the page's newest record.
QAbstractButton* newestCardButton(const char* name)
{
    // The newest record is the first of the page the view model holds, so this only means the
    // newest of all while the list is on page 1 without filters. The empty check must come first,
    // as front() on an empty list is undefined.
    PackRecordsView* page = visibleRecordsPage();
    if (!page || page->viewModel().page().records.empty())
        return nullptr;
    // Each card's object name ends in its record's id. That ties the button to this one record
    // even though every card has buttons of the same names.
    const QString card = QStringLiteral("records-card-") + page->viewModel().page().records.front().id();
    for (auto* w : page->findChildren<QWidget*>(card))
        if (w->isVisible())
            for (auto* b : w->findChildren<QAbstractButton*>(QString::fromLatin1(name)))
                if (b->isVisible() && b->isEnabled())
                    return b;
    return nullptr;
}

QString label(const char* name)
{
    auto* l = qobject_cast<QLabel*>(visibleWidget(QString::fromLatin1(name)));
    // A missing label reads as empty text, so a polled comparison such as "2 / 2" is merely false
    // until the label appears.
    return l ? l->text() : QString();
}

QScrollBar* listScroll()
{
    auto* scroll = qobject_cast<QScrollArea*>(visibleWidget(QStringLiteral("records-scroll")));
    return scroll ? scroll->verticalScrollBar() : nullptr;
}

// The pager is on screen in full, wherever the list is scrolled to.
bool pagerInReach()
{
    QWidget* pager = visibleWidget(QStringLiteral("records-pager"));
    // visibleRegion() leaves out whatever the scroll area clips. A pager cut off halfway has a
    // smaller visible rectangle than its own, and one scrolled out of view has an empty one, so
    // equality means that all of it shows.
    return pager && pager->visibleRegion().boundingRect() == pager->rect();
}

QFileDialog* saveDialog()
{
    // The save dialog is a window of its own and not necessarily a child of the main window, so it
    // is looked for among the application's top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// One finished run as the records API saves it.
Json runParameters(int i, const QString& finishedAt)
{
    // Every fifth run fails, which for 0 to 25 gives six failures: 0, 5, 10, 15, 20 and 25. The
    // number is padded to three digits, so run 7 becomes QVP-25-007 and runs 10 to 19 share the
    // beginning QVP-25-01 that findBySerialAndPage() searches for.
    Json summary{{"status", i % 5 == 0 ? "failed" : "passed"},
                 {"startedAt", toStd(finishedAt)},
                 {"finishedAt", toStd(finishedAt)},
                 {"serialNumber", toStd(QStringLiteral("QVP-25-%1").arg(i, 3, 10, QLatin1Char('0')))},
                 {"operator", "line 2"}};
    // A braced list turns into a JSON object only if each element is a pair that starts with a
    // string. That is why config becomes an object while the three cell values become an array.
    return Json{{"runId", toStd(QStringLiteral("journey-%1").arg(i))},
                {"summary", summary},
                {"config", {{"cellCount", 16}, {"limitMv", 3650}}},
                {"data", {{"cells", {3301, 3302, 3299}}, {"insulationMOhm", 512}}},
                {"schemaVersion", 1}};
}
} // namespace

// The argument has already been moved from when the report's path is built, so the path is taken
// from _folder. This relies on _folder being declared before _report, as members are initialised
// in the order of their declaration.
RecordsJourney::RecordsJourney(QString folder)
    : _folder(std::move(folder)), _report(QDir(_folder).filePath(QStringLiteral("records.json")))
{
}

void RecordsJourney::seedCachedGrant()
{
    seedGuestGrant(QStringLiteral("script.read"));
}

// The order matters. Records are seeded before the page opens, paging ends on page 1 where
// details() and exportRecord() look for the newest card, and the deletion comes after both so that
// the full set is there for them. An exception in a step leaves this coroutine at once, so
// finish() is reached only when all steps have passed.
QCoro::Task<void> RecordsJourney::run()
{
    QDir().mkpath(_folder);
    co_await start();
    co_await seedRecords();
    co_await openRunRecords();
    co_await findBySerialAndPage();
    co_await details();
    co_await exportRecord();
    co_await deleteBeforeADay();
    co_await inChinese();
    _report.finish();
}

void RecordsJourney::fail(const QString& why)
{
    _report.fail(why);
}

QCoro::Task<void> RecordsJourney::start()
{
    const std::function<bool()> shown = [] { return frame() != nullptr && frame()->isVisible(); };
    co_await expect(shown, "the application window");
    // A fixed size keeps the list's scroll range and the pictures independent of the size the
    // window opened with.
    frame()->resize(1360, 1000);
    co_await agreeToBothConsents();
    // As a window manager does with a new window: it takes the keyboard focus.
    QWidget* window = frame()->window();
    // Activation is only a request to the window system and takes effect at a later turn, hence
    // the wait below. The later steps that set or click with focus need an active window.
    window->activateWindow();
    const std::function<bool()> active = [window] { return QApplication::activeWindow() == window; };
    co_await expect(active, "the window to be active");
}

QCoro::Task<void> RecordsJourney::seedRecords()
{
    // 24 runs of the end-of-line pack (the first eight in January) and two of another pack;
    // the newest carries a report file.
    PackRecordStore& store = PackRecordStore::instance();
    const PackRecordPackage eol{kPack, QStringLiteral("End of line"), QStringLiteral("1.4.0"), QString(64, QLatin1Char('e')), 1};
    const PackRecordPackage cells{kOtherPack, QStringLiteral("Cell check"), QStringLiteral("2.0.1"), QString(64, QLatin1Char('c')), 1};
    QString newest;
    for (int i = 0; i < 26; ++i) {
        // Runs 0 to 7 fall on 10 to 17 January and runs 8 to 25 on 9 to 26 March. So 8 of the 26
        // lie before kCleanupDay and 18 after it. Changing the loop's count or this split also
        // changes what deleteBeforeADay() waits for.
        const QDate day = i < 8 ? QDate(2025, 1, 10 + i) : QDate(2025, 3, 1 + i);
        // A local time prints without an offset, for run 0 as 2025-01-10T09:30:00.000. Half past
        // nine is far from midnight, so the record stays on the intended calendar day.
        const QString at = QDateTime(day, QTime(9, 30), Qt::LocalTime).toString(Qt::ISODateWithMs);
        const PackRecord saved = co_await store.save(i < 24 ? eol : cells, QStringLiteral("journey-earlier-session"),
                                                     runParameters(i, at));
        if (i == 23)
            newest = saved.id();
    }
    // The length announced here matches the chunk sent below: 16 base64 characters with one
    // padding sign carry 12 - 1 = 11 bytes. beginFile() returns the transfer id that the next two
    // calls need, and all three name the same session as the saves above.
    Json begin{{"recordId", toStd(newest)}, {"fileKey", "report"}, {"fileName", "QVP-25-023.txt"},
               {"mimeType", "text/plain"}, {"byteLength", 11}};
    const QString transfer = co_await store.beginFile(QStringLiteral("journey-earlier-session"), begin);
    co_await store.writeChunk(QStringLiteral("journey-earlier-session"), transfer, 0, QStringLiteral("UGFjayBwYXNzZWQ="));
    co_await store.finishFile(QStringLiteral("journey-earlier-session"), transfer);
    const PackRecordStats stats = co_await store.stats();
    report({{"step", "seeded"}, {"records", stats.recordCount}, {"folder", text(store.directory())}});
}

// A caller that wants the effect of one action reads generation() before acting and passes it
// here, otherwise a refresh that ended earlier would satisfy the wait. The default 0 accepts any
// refresh the page has made, which suits a page just opened or one that only has to be idle.
QCoro::Task<void> RecordsJourney::settled(quint64 after)
{
    // A refresh later than `after` has ended, nothing else runs or waits, and the page
    // shows it (it rebuilds at the next turn after a change).
    const std::function<bool()> idle = [after] {
        PackRecordsView* page = visibleRecordsPage();
        if (!page)
            return false;
        const PackRecordsViewModel& model = page->viewModel();
        // The model can be idle while the widgets still show the previous list, so the page's own
        // pending rebuild is checked as well. Without it a label read right after the wait could
        // be one refresh old.
        return model.generation() > after && !model.loading() && !model.busy() && !model.refreshScheduled() &&
            !page->rebuildPending();
    };
    co_await expect(idle, "the run records to settle");
}

// Throws instead of returning 0, because settled(0) would accept an older refresh and hide that
// the page has gone.
quint64 RecordsJourney::generation()
{
    PackRecordsView* page = visibleRecordsPage();
    if (!page)
        throw std::runtime_error("the run-records page is not shown");
    return page->viewModel().generation();
}

QCoro::Task<void> RecordsJourney::openRunRecords()
{
    co_await pressWhenShown(QStringLiteral("navItem_script"), "the Scripts page in the navigation (the cached grant)");
    co_await pressRunRecords();
    // A full page in the list is laid out at a later turn; read once it scrolls, as
    // QTRY_VERIFY waits, or as it is when it does not.
    const std::function<bool()> laidOut = [] { return listScroll() && listScroll()->maximum() > 0 && pagerInReach(); };
    // Running out of time is not a failure here. The report reads the scroll bar and the pager
    // itself, so a list that never scrolls is recorded as "scrollable": false.
    [[maybe_unused]] const bool scrolls = co_await waitUntil(laidOut, kStepLimit);
    report({{"step", "opened"},
            {"count", text(label("records-count"))},
            {"page", text(label("records-page"))},
            {"total", visibleRecordsPage()->viewModel().page().total},
            {"cards", visibleRecordsPage()->viewModel().page().records.size()},
            {"scrollable", listScroll()->maximum() > 0},
            {"pagerInReach", pagerInReach()}});
    co_await screenshots("records-page");
}

// Needs the Scripts page on screen, since the button is there. openRunRecords() comes here from
// the navigation, and inChinese() after closing the pages that lay over it.
QCoro::Task<void> RecordsJourney::pressRunRecords()
{
    co_await pressWhenShown(QStringLiteral("pack-records"), "the Run records button of the Scripts page");
    const std::function<bool()> opened = [] { return visibleRecordsPage() != nullptr; };
    co_await expect(opened, "the run-records page");
    co_await settled();
}

QCoro::Task<void> RecordsJourney::closePages()
{
    dismissSnack();
    // Visibility is tested just before each click, so back buttons of hidden pages are left alone.
    // The clicks need not take effect at once, which is why the end of both pages is awaited
    // below.
    for (auto* back : frame()->findChildren<QToolButton*>(QStringLiteral("pageBack")))
        if (back->isVisible())
            back->click();
    const std::function<bool()> closed = [] { return !visibleRecordsPage() && !storagePage(); };
    co_await expect(closed, "the run-records pages to close");
}

QCoro::Task<void> RecordsJourney::inChinese()
{
    co_await closePages();
    useLanguage(QStringLiteral("zh"));
    co_await pressRunRecords();
    // Read before the storage page opens, because label() finds only visible widgets and could
    // come back empty once another page lies over this one.
    const QString count = label("records-count");
    co_await screenshots("records-page");
    co_await pressWhenShown(QStringLiteral("records-storage"), "存储管理");
    const std::function<bool()> opened = [] { return storagePage() != nullptr; };
    co_await expect(opened, "the storage page in Chinese");
    // The storage page shows the view model's figures as they change: read once it is idle.
    co_await settled();
    report({{"step", "chinese"}, {"count", text(count)}, {"storageCount", text(label("records-storage-count"))}});
    co_await screenshots("storage-page");
    co_await closePages();
    // Back to English, the language the journey's other steps ran in.
    useLanguage(QStringLiteral("en"));
}

QCoro::Task<void> RecordsJourney::findBySerialAndPage()
{
    auto* search = qobject_cast<QLineEdit*>(visibleWidget(QStringLiteral("records-search")));
    if (!search)
        throw std::runtime_error("no serial search field");
    search->setFocus();
    search->setText(QStringLiteral("QVP-25-01"));
    // Taken after the text is set and before the Return key, so the refresh awaited is one that
    // ends after the key press.
    quint64 before = generation();
    // Setting the text from code is not the same as confirming it: the Return key makes the field
    // report that input is finished. sendEvent() delivers at once and does not take ownership, so
    // the event can live on the stack.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(search, &enter);
    co_await settled(before);
    // Started as an explicit array, so a search without a match is reported as [] and not as null.
    Json serials = Json::array();
    for (const PackRecord& r : visibleRecordsPage()->viewModel().page().records)
        serials.push_back(r.summary().value("serialNumber", std::string()));
    report({{"step", "filtered"}, {"count", text(label("records-count"))}, {"serials", serials}});

    before = generation();
    co_await pressWhenShown(QStringLiteral("records-clear-filters"), "Clear filters");
    co_await settled(before);
    // Down at the end of the first page, where the user has read all of it.
    const std::function<bool()> next = [] { return visibleButton(QStringLiteral("records-next")) != nullptr; };
    co_await expect(next, "the Next page button");
    listScroll()->setValue(listScroll()->maximum());
    // Measured before the click, because the next page replaces the list and may move the scroll
    // position.
    const bool pagerAtEnd = pagerInReach();
    before = generation();
    clickWithFocus(visibleButton(QStringLiteral("records-next")), "Next page");
    co_await settled(before);
    const std::function<bool()> second = [] { return label("records-page") == QLatin1String("2 / 2"); };
    co_await expect(second, "page 2 of 2");
    report({{"step", "paged"},
            {"page", text(label("records-page"))},
            {"shown", visibleRecordsPage()->viewModel().page().records.size()},
            {"nextEnabled", visibleButton(QStringLiteral("records-next")) != nullptr},
            {"pagerInReachAtTheEnd", pagerAtEnd},
            {"scrolledTo", listScroll()->value()}});
    // Returns to page 1, where the first record is the newest again, as details() and
    // exportRecord() expect.
    before = generation();
    co_await pressWhenShown(QStringLiteral("records-previous"), "Previous page");
    co_await settled(before);
}

QCoro::Task<void> RecordsJourney::details()
{
    click(newestCardButton("records-details"), "Details of the newest record");
    const std::function<bool()> shown = [] { return visibleWidget(QStringLiteral("recordsDetailsDialog")) != nullptr; };
    co_await expect(shown, "the details dialog");
    // The dialog counts as visible before it has necessarily been painted in its final state. The
    // pause lets the event loop run on before the picture is taken.
    co_await sleepFor(Millis(400));
    saveWindow(QDir(_folder).filePath(QStringLiteral("records-details.png")));
    // With exceptions switched off, text that is not JSON gives a discarded value for which
    // is_object() is false. The report then holds empty strings and 0 files instead of the step
    // being broken off by a parse error.
    const Json json = Json::parse(label("recordsDetailsJson").toStdString(), nullptr, false);
    report({{"step", "details"},
            {"recordId", json.is_object() ? json.value("recordId", std::string()) : std::string()},
            {"serial", json.is_object() ? json["summary"].value("serialNumber", std::string()) : std::string()},
            {"files", json.is_object() ? json["files"].size() : 0}});
    auto* dialog = qobject_cast<AppDialog*>(visibleWidget(QStringLiteral("recordsDetailsDialog")));
    click(dialog ? dialog->closeButton() : nullptr, "the details dialog's close button");
    const std::function<bool()> closed = [] { return visibleWidget(QStringLiteral("recordsDetailsDialog")) == nullptr; };
    co_await expect(closed, "the details dialog to close");
}

QCoro::Task<void> RecordsJourney::exportRecord()
{
    const QString target = QDir(_folder).filePath(QStringLiteral("exported-record.json"));
    // A file left by an earlier run could pass for this export when it is read back, and its
    // presence could bring up a question about overwriting.
    QFile::remove(target);
    // The first card at the top of the list, as a page starts.
    QScrollBar* list = listScroll();
    list->setValue(0);
    // Kept for the "afterExport" report: equal values there mean that neither the dialog, the
    // returning focus nor the refresh has moved the list.
    const int scrolledBefore = list->value();
    clickWithFocus(newestCardButton("records-export-json"), "Export JSON");
    const std::function<bool()> asked = [] { return saveDialog() != nullptr; };
    co_await expect(asked, "the save dialog");
    QFileDialog* dialog = saveDialog();
    // Read before the name is replaced, so the report shows the name the program proposed.
    // value(0) gives an empty string if nothing is selected, where an index would assert.
    const QString offered = dialog->selectedFiles().value(0);
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(target);
    // Capturing target by reference works because it is a local of this coroutine and stays in its
    // frame while the wait is suspended.
    const std::function<bool()> chosen = [dialog, &target] { return dialogChooses(*dialog, target); };
    co_await expect(chosen, "the save dialog to take the typed name");
    // accept() is protected in QFileDialog but public in QDialog, so the call goes through the
    // base type. It is virtual, so the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
    // The window manager hands the focus back to the window once the dialog is gone.
    QWidget* window = frame()->window();
    window->activateWindow();
    const std::function<bool()> active = [window] { return QApplication::activeWindow() == window; };
    co_await expect(active, "the window to be active again");
    const std::function<bool()> exported = [] { return snackText() == tr2("File exported", "文件已导出"); };
    co_await expect(exported, "the export's snack bar");
    PackRecordsView* page = visibleRecordsPage();
    const QString id = page->viewModel().page().records.front().id();
    // The record is read from the store again and exported afresh, so the comparison below checks
    // the file byte for byte against the stored data. An unreadable file counts as empty bytes,
    // and a record not found makes "sameAsStored" false.
    const std::optional<PackRecord> stored = co_await PackRecordStore::instance().get(id);
    QFile file(target);
    const QByteArray written = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    report({{"step", "exported"},
            {"offered", text(QFileInfo(offered).fileName())},
            {"recordId", text(id)},
            {"bytes", written.size()},
            {"sameAsStored", stored && written == PackRecordExporter::jsonExport(*stored)},
            {"snackBar", text(snackText())}});
    dismissSnack();
    co_await settled();
    report({{"step", "afterExport"}, {"scrolledBefore", scrolledBefore}, {"scrolledTo", listScroll()->value()}});
}

QCoro::Task<void> RecordsJourney::deleteBeforeADay()
{
    co_await pressWhenShown(QStringLiteral("records-storage"), "Storage management");
    const std::function<bool()> opened = [] { return storagePage() != nullptr; };
    co_await expect(opened, "the storage page");
    co_await settled();
    report({{"step", "storage"},
            {"count", text(label("records-storage-count"))},
            {"size", text(label("records-storage-size"))}});
    co_await screenshots("storage-page");

    co_await pressWhenShown(QStringLiteral("records-delete-before"), "Delete before date");
    const std::function<bool()> picker = [] { return visibleWidget(QStringLiteral("recordsCalendar")) != nullptr; };
    co_await expect(picker, "the date picker");
    // Choosing 1 February covers the eight January runs and spares those of March. The calendar is
    // known to be there, as the wait above has just seen it.
    qobject_cast<QCalendarWidget*>(visibleWidget(QStringLiteral("recordsCalendar")))->setSelectedDate(kCleanupDay);
    saveWindow(QDir(_folder).filePath(QStringLiteral("records-date-picker.png")));
    co_await pressWhenShown(QStringLiteral("records-date-ok"), "the chosen day");
    const std::function<bool()> asked = [] { return visibleButton(QStringLiteral("records-confirm-delete")) != nullptr; };
    co_await expect(asked, "the deletion's confirmation");
    co_await sleepFor(Millis(400));
    saveWindow(QDir(_folder).filePath(QStringLiteral("records-confirmation.png")));
    report({{"step", "confirmation"}, {"text", text(label("recordsDeletionText"))}});
    co_await pressWhenShown(QStringLiteral("records-confirm-delete"), "Delete");
    const std::function<bool()> done = [] { return visibleWidget(QStringLiteral("recordsCleanupResultDialog")) != nullptr; };
    co_await expect(done, "the cleanup's result");
    co_await sleepFor(Millis(400));
    saveWindow(QDir(_folder).filePath(QStringLiteral("records-cleanup-result.png")));
    // Asked of the store itself, so the report can set its count beside the one on the page's
    // label.
    const PackRecordStats stats = co_await PackRecordStore::instance().stats();
    const std::function<bool()> shown = [] {
        PackStorageView* page = storagePage();
        // The label ends in ": 26" while it still shows the figure from before the cleanup. With
        // the eight January runs gone it should end in ": 18", so the wait is for the old figure
        // to disappear. Seeding another number of records means changing this text too.
        return page && !label("records-storage-count").endsWith(QLatin1String(": 26"));
    };
    co_await expect(shown, "the storage page to follow the cleanup");
    report({{"step", "deleted"},
            {"result", text(label("recordsCleanupResultText"))},
            {"records", stats.recordCount},
            {"count", text(label("records-storage-count"))}});
}

QCoro::Task<void> RecordsJourney::screenshots(const char* stem)
{
    // A snack bar still on screen would be in the pictures.
    dismissSnack();
    const QString language = AppLocalizations::current().isChinese() ? QStringLiteral("zh") : QStringLiteral("en");
    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    // Each call gives two files, for example records-page-en-light.png and
    // records-page-en-dark.png. The theme must settle after each switch, or the picture could show
    // colours of both.
    for (const auto& [mode, suffix] : {std::pair{ThemeMode::light, "light"}, std::pair{ThemeMode::dark, "dark"}}) {
        theme.toggleTheme(mode);
        co_await themeSettled();
        saveWindow(QDir(_folder).filePath(
            QStringLiteral("%1-%2-%3.png").arg(QLatin1String(stem), language, QLatin1String(suffix))));
    }
    // Ends in the light theme whatever the loop did last, so the pictures taken by the next steps
    // are all in the same theme.
    theme.toggleTheme(ThemeMode::light);
    co_await themeSettled();
}

void RecordsJourney::report(Json step)
{
    // Printed before the value is moved into the report, since it must not be read afterwards. The
    // line on stderr also shows how far the journey got if a later step throws.
    QTextStream(stderr) << "records journey step: " << QString::fromStdString(step.dump()) << "\n";
    _report.add(std::move(step));
}
