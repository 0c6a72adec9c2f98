/*
 * Plays the life of one cloud configuration on the running application: signing in, reading the
 * board, uploading under a remark, finding the upload in the list, editing a value, downloading
 * over the edit, seeing another board's configuration refused and deleting the upload. The order
 * in run() matters, because the stages pass state on: the read leaves _readValue and the listing
 * leaves _uploadedId for later ones. Before a stage records or clicks, it waits until widgets and
 * models agree, since the pages follow their models with a delay.
 */
#include "cloud_journey.h"

#include <stdexcept>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextStream>

#include "appwrite/user_permissions.h"
#include "model/bms_model/bms_model.h"
#include "session_robot.h"
#include "tools/crc.h"
#include "view/app_with_providers.h"
#include "view/my_app.h"
#include "view/pages/cloud_config_page_view.h"
#include "view/pages/config/config_item_grid.h"
#include "view/pages/config/config_item_widget.h"
#include "view/pages/config_view.h"
#include "view/theme_provider.h"
#include "view/widgets/app_page_route.h"
#include "view/widgets/app_snack_bar.h"
#include "view_model/cloud_config_view_model.h"
#include "view_model/config_view_model.h"

using namespace session_robot;

namespace {
// The one item whose value is followed through the journey, found by its English name whatever
// language the labels are in.
const char* const kEdited = "Balance start voltage";
// Also the key by which the upload is found again: listed() returns the first entry with this
// remark, so no other entry should carry it.
const QString kRemark = QStringLiteral("Journey pack, 16 cells, balance tuned");
const QString kOtherBoardRemark = QStringLiteral("Configuration of another board");

ConfigView* configPage()
{
    MyApp* app = frame();
    return app ? app->findChild<ConfigView*>() : nullptr;
}

CloudConfigPageView* cloudPage()
{
    MyApp* app = frame();
    if (!app)
        return nullptr;
    // More than one cloud page can exist, for instance a closed one not yet deleted. Only a
    // visible one counts, which is what lets closePage() wait for null.
    for (auto* page : app->findChildren<CloudConfigPageView*>())
        if (page->isVisible())
            return page;
    return nullptr;
}

QLineEdit* editOf(const char* englishName)
{
    // Items and cards share their index: item i of the list is shown by card(i). An item with the
    // right name but no card or no line edit is passed over, and the search then ends in the
    // exception.
    const auto& items = configPage()->model().configuration().configList;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].englishName == QString::fromLatin1(englishName))
            if (ConfigItemWidget* card = configPage()->grid()->card(int(i)); card && card->lineEdit())
                return card->lineEdit();
    throw std::runtime_error(std::string("no field shown for ") + englishName);
}

void typeInto(QLineEdit* edit, const QString& value)
{
    edit->setFocus();
    edit->selectAll();
    for (const QChar c : value) {
        // Meant for digits only: '3' gives Qt::Key_0 + 3, which is Qt::Key_3. Any other character
        // would get an unrelated key code.
        const int key = Qt::Key_0 + (c.unicode() - '0');
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(edit, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(edit, &release);
    }
}

// Returns a copy, which stays valid when the list is refreshed. An empty result means either that
// no cloud page is visible or that no entry has the remark.
std::optional<CloudConfigEntry> listed(const QString& remark)
{
    CloudConfigPageView* page = cloudPage();
    if (!page)
        return std::nullopt;
    for (const CloudConfigEntry& e : page->model().entries())
        if (e.remark == remark)
            return e;
    return std::nullopt;
}

// An empty array stands for an empty list and for no visible page alike.
Json listedRemarks()
{
    Json remarks = Json::array();
    if (CloudConfigPageView* page = cloudPage())
        for (const CloudConfigEntry& e : page->model().entries())
            remarks.push_back(text(e.remark));
    return remarks;
}

CloudConfigViewModel& cloud() { return AppWithProviders::of(frame()).read<CloudConfigViewModel>(); }

// The configuration screen shows its model: the page takes a read or a download at its next
// refresh, and the CRC of an edit once the typing has stopped.
bool screenShowsModel()
{
    ConfigView* view = configPage();
    if (!view || view->refreshPending())
        return false;
    // The CRC is computed afresh from the configuration and compared twice: with the one the model
    // keeps, which lags behind an edit, and with the text on the screen. Just after a key both can
    // still agree with each other on the old value, so comparing them alone would not do.
    const quint32 crc = CRC::crc32(ConfigViewModel::packImage(view->model().configuration()));
    return view->model().crc() == crc && view->crcValue()->text() == ConfigView::crcText(crc);
}

// The cloud page shows its model's list, done: one card per entry (none left of an earlier
// rebuild) and nothing running.
bool pageShowsList()
{
    CloudConfigPageView* page = cloudPage();
    if (!page || page->rebuildPending() || cloud().busy())
        return false;
    int cards = 0;
    // Cards are known by their object name. More cards than entries means that old ones are still
    // there, fewer that the rebuild has not finished.
    for (const QWidget* card : page->findChildren<QWidget*>())
        if (card->objectName().startsWith(QLatin1String("cloudEntry_")) && card->isVisible())
            ++cards;
    return cards == int(cloud().entries().size());
}
} // namespace

CloudJourney::CloudJourney(QString folder)
    : _folder(std::move(folder)), _report(QDir(_folder).filePath(QStringLiteral("journey.json")))
{
}

QCoro::Task<void> CloudJourney::run()
{
    QDir().mkpath(_folder);
    co_await signIn();
    co_await readFromTheBms();
    co_await upload();
    co_await listedOnThePage();
    // Makes the download visible: without an edit in between, the screen would already show the
    // value that was uploaded.
    co_await changeAValue();
    // Leaves the cloud page open. The refusal, the pictures and the deletion work on that page,
    // and deleteTheUpload() closes it.
    co_await downloadFromThePanel();
    co_await refuseAnotherBoard();
    co_await screenshots("cloud-page");
    co_await deleteTheUpload();
    _report.finish();
}

void CloudJourney::fail(const QString& why)
{
    _report.fail(why);
}

QCoro::Task<void> CloudJourney::press(const QString& name, const char* what) { return pressWhenShown(name, what); }

QCoro::Task<void> CloudJourney::signIn()
{
    // Signed in is not enough: the upload and the management of configurations are separate
    // features, and both are needed later. The user id tested here is dereferenced in the step
    // below.
    const std::function<bool()> granted = [] {
        const UserPermissions& p = UserPermissions::instance();
        return p.userId() && p.allows(AppFeature::configCloudUpload) && p.allows(AppFeature::accessManage);
    };
    co_await signInThroughUserPanel(granted, "the signed-in grant with the cloud features");
    report({{"step", "signedIn"}, {"userId", text(*UserPermissions::instance().userId())}});
}

QCoro::Task<void> CloudJourney::readFromTheBms()
{
    co_await press(QStringLiteral("navItem_config"), "the configuration page in the navigation");
    const std::function<bool()> shown = [] {
        ConfigView* view = configPage();
        return view && view->isVisible() && !view->isShowingLoadingState() && view->grid()->card(0) &&
            view->readButton()->isEnabled();
    };
    co_await expect(shown, "the configuration page with the board's items");
    // Clears an older message, which the wait below could otherwise take for the outcome of this
    // read.
    dismissSnack();
    co_await press(QStringLiteral("configRead"), "the read button");
    const std::function<bool()> done = [] {
        // Compares with the English message, so the application has to run in English; a read that
        // ends with any other text does not satisfy the wait.
        return !configPage()->model().busy() && snackText() == QLatin1String("Operation successful");
    };
    co_await expect(done, "the read to finish");
    const std::function<bool()> showsRead = screenShowsModel;
    co_await expect(showsRead, "the screen to show the values read");
    // What the board holds, kept for changeAValue(), which has to pick another number, and for the
    // download step, which reports it beside the value then shown.
    _readValue = editOf(kEdited)->text();
    Json step = {{"step", "read"}, {"edited", text(_readValue)}};
    // Merges the page's state into the step. Both have the key "edited"; the value from
    // pageState() replaces the first, and both are read from the same field.
    step.update(pageState());
    report(step);
}

QCoro::Task<void> CloudJourney::upload()
{
    const std::function<bool()> ready = [] { return cloud().canUpload() && visibleButton(QStringLiteral("configCloudUpload")); };
    co_await expect(ready, "the upload button with the device's identity read");
    dismissSnack();
    visibleButton(QStringLiteral("configCloudUpload"))->click();
    const std::function<bool()> dialog = [] { return visibleWidget(QStringLiteral("cloudRemark")) != nullptr; };
    co_await expect(dialog, "the upload dialog");
    auto* remark = qobject_cast<QPlainTextEdit*>(visibleWidget(QStringLiteral("cloudRemark")));
    remark->setFocus();
    // Has to be read before the remark is inserted. visibleButton() finding nothing is taken as
    // the button being disabled, and finding it afterwards as the dialog having accepted the text.
    const bool disabledWhenEmpty = visibleButton(QStringLiteral("cloudUploadConfirm")) == nullptr;
    remark->insertPlainText(kRemark);
    const std::function<bool()> taken = [] { return visibleButton(QStringLiteral("cloudUploadConfirm")) != nullptr; };
    co_await expect(taken, "the dialog to take the remark");
    report({{"step", "uploadDialog"},
            {"uploadDisabledWhenEmpty", disabledWhenEmpty},
            {"counter", text(qobject_cast<QWidget*>(visibleWidget(QStringLiteral("cloudRemarkCounter")))
                                 ->property("text").toString())}},
           "upload-dialog");
    // The focused remark in the dark theme too: its ring in the accent.
    ThemeProvider& theme = AppWithProviders::of(frame()).read<ThemeProvider>();
    theme.toggleTheme(ThemeMode::dark);
    co_await themeSettled();
    saveWindow(QDir(_folder).filePath(QStringLiteral("journey-upload-dialog-dark.png")));
    theme.toggleTheme(ThemeMode::light);
    co_await themeSettled();
    co_await press(QStringLiteral("cloudUploadConfirm"), "the upload button of the dialog");
    // Any message ends the wait, because the snack bar was cleared before the dialog opened.
    // Whether the upload succeeded is told by the text recorded in the step.
    const std::function<bool()> done = [] { return !cloud().busy() && !snackText().isEmpty(); };
    co_await expect(done, "the upload to finish");
    report({{"step", "uploaded"}, {"snackBar", text(snackText())}});
}

QCoro::Task<void> CloudJourney::listedOnThePage()
{
    dismissSnack();
    co_await press(QStringLiteral("configCloudBrowse"), "the cloud configurations button");
    const std::function<bool()> listedThere = [] { return listed(kRemark).has_value() && !cloud().busy(); };
    co_await expect(listedThere, "the upload in the list");
    // The wait has just seen this entry; it is copied before the next wait, during which the list
    // may change.
    const CloudConfigEntry entry = *listed(kRemark);
    // The names of the download and delete buttons end in this id, and later stages find them by
    // it.
    _uploadedId = entry.id;
    const std::function<bool()> shown = pageShowsList;
    co_await expect(shown, "the page to show the list");
    report({{"step", "listed"},
            {"openedFrom", "configuration screen"},
            {"remarks", listedRemarks()},
            {"model", text(entry.model)},
            {"uploader", text(entry.uploaderName)},
            {"boardType", entry.boardType},
            {"downloadEnabled", visibleButton(QStringLiteral("cloudDownload_") + entry.id) != nullptr}},
           "listed");
    // Closed so that the next stage edits on the configuration page and downloadFromThePanel()
    // opens the cloud page anew.
    co_await closePage();
}

QCoro::Task<void> CloudJourney::closePage()
{
    co_await press(QStringLiteral("pageBack"), "the page's back control");
    const std::function<bool()> gone = [] { return cloudPage() == nullptr; };
    co_await expect(gone, "the page to close");
}

QCoro::Task<void> CloudJourney::changeAValue()
{
    // The typed value must differ from the one read, or the download could not be seen to bring it
    // back: normally 3450, but 3400 when the board already holds 3450.
    const QString other = _readValue == QLatin1String("3450") ? QStringLiteral("3400") : QStringLiteral("3450");
    typeInto(editOf(kEdited), other);
    const std::function<bool()> shown = screenShowsModel;
    co_await expect(shown, "the CRC of the edit");
    Json step = {{"step", "changed"}};
    step.update(pageState());
    report(step);
}

QCoro::Task<void> CloudJourney::downloadFromThePanel()
{
    // The page shows the list it had until its first refresh has come back: the refresh
    // empties the list as it starts and fills it as it ends.
    bool refreshing = false;
    bool refreshed = false;
    // The connection lasts as long as this object. It is declared after the two flags and so
    // destroyed before them, which keeps the handler from running on flags that are gone, also
    // when a wait throws.
    QObject watch;
    QObject::connect(&cloud(), &CloudConfigViewModel::changed, &watch, [&] {
        // Once the list has been seen unloaded, refreshing stays set; refreshed then turns true at
        // a change that finds the list loaded and nothing running. A list loaded before this stage
        // leaves refreshing false and does not count.
        refreshing = refreshing || !cloud().loaded();
        refreshed = refreshing && cloud().loaded() && !cloud().busy();
    });
    // Pressed only after the handler is connected, or the start of the refresh could be missed and
    // refreshed would never turn true.
    co_await press(QStringLiteral("headerUserButton"), "the header's user button");
    co_await press(QStringLiteral("manageCloudConfigsButton"), "the panel's cloud configurations button");
    const std::function<bool()> opened = [] { return cloudPage() != nullptr; };
    co_await expect(opened, "the page over the panel");
    const QString id = _uploadedId;
    // The button alone would not do: it may belong to the earlier list and vanish with the
    // refresh.
    const std::function<bool()> ready = [id, &refreshed] {
        return refreshed && pageShowsList() && visibleButton(QStringLiteral("cloudDownload_") + id) != nullptr;
    };
    co_await expect(ready, "the upload's download button");
    dismissSnack();
    visibleButton(QStringLiteral("cloudDownload_") + id)->click();
    co_await press(QStringLiteral("cloudDownloadDialogConfirm"), "the download confirmation");
    const std::function<bool()> done = [] { return !cloud().busy() && !snackText().isEmpty(); };
    co_await expect(done, "the download to finish");
    const std::function<bool()> shown = screenShowsModel;
    co_await expect(shown, "the screen to show the downloaded values");
    // "readValue" stands beside the "edited" value from pageState(); when the two are equal, the
    // download has undone the edit of changeAValue().
    Json step = {{"step", "downloaded"},
                 {"openedFrom", "user panel"},
                 {"readValue", text(_readValue)},
                 {"pageError", text(cloudPage()->errorText().value_or(QString()))}};
    step.update(pageState());
    report(step, "downloaded");
}

QCoro::Task<void> CloudJourney::refuseAnotherBoard()
{
    // The journey does not upload this configuration itself: it has to be in the cloud already, or
    // the wait is not satisfied.
    const std::function<bool()> ready = [] {
        const auto entry = listed(kOtherBoardRemark);
        return entry && visibleButton(QStringLiteral("cloudDownload_") + entry->id) != nullptr;
    };
    co_await expect(ready, "the other board's configuration in the list");
    const CloudConfigEntry entry = *listed(kOtherBoardRemark);
    dismissSnack();
    visibleButton(QStringLiteral("cloudDownload_") + entry.id)->click();
    co_await press(QStringLiteral("cloudDownloadDialogConfirm"), "the download confirmation");
    const std::function<bool()> done = [] { return !cloud().busy() && !snackText().isEmpty(); };
    co_await expect(done, "the refusal");
    // Refused and done: the screen shows what its model holds now, which must be unchanged.
    const std::function<bool()> shown = screenShowsModel;
    co_await expect(shown, "the screen after the refusal");
    // Records whether the configuration model still counts as busy with the cloud once the refusal
    // is over; pageState() adds the value and CRC to compare with the step before.
    Json step = {{"step", "otherBoardRefused"}, {"configLocked", configPage()->model().cloudBusy()}};
    step.update(pageState());
    report(step, "other-board-refused");
}

QCoro::Task<void> CloudJourney::deleteTheUpload()
{
    dismissSnack();
    co_await press(QStringLiteral("cloudDelete_") + _uploadedId, "the upload's delete button");
    co_await press(QStringLiteral("cloudDeleteDialogConfirm"), "the delete confirmation");
    // loaded() is needed because a refresh empties the list as it starts: without it, the emptied
    // list would pass for the upload being gone.
    const std::function<bool()> gone = [] { return !cloud().busy() && cloud().loaded() && !listed(kRemark); };
    co_await expect(gone, "the upload to leave the list");
    const std::function<bool()> shown = pageShowsList;
    co_await expect(shown, "the page to show the list");
    report({{"step", "deleted"}, {"remarks", listedRemarks()}, {"snackBar", text(snackText())}}, "deleted");
    co_await closePage();
}

QCoro::Task<void> CloudJourney::screenshots(const char* stem)
{
    // Keeps a message of the stage before out of the pictures.
    dismissSnack();
    MyApp* app = frame();
    ThemeProvider& theme = AppWithProviders::of(app).read<ThemeProvider>();
    Json shots = Json::array();
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        theme.toggleTheme(mode);
        co_await themeSettled();
        const QString file = QStringLiteral("%1-%2.png")
                                 .arg(QString::fromLatin1(stem),
                                      mode == ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark"));
        saveWindow(QDir(_folder).filePath(file));
        // The page's presence and its error text go with each file, so the report tells which
        // state the picture was taken in.
        shots.push_back({{"file", text(file)},
                         {"pageShown", cloudPage() != nullptr},
                         {"pageError", text(cloudPage() ? cloudPage()->errorText().value_or(QString()) : QString())}});
    }
    theme.toggleTheme(ThemeMode::light);
    co_await themeSettled();
    report({{"step", "screenshots"}, {"shots", shots}});
}

// Needs a configuration page that shows the edited item, as editOf() throws without one. It works
// while the cloud page is open as well, since configPage() does not ask for visibility.
Json CloudJourney::pageState() const
{
    ConfigView* view = configPage();
    return {{"edited", text(editOf(kEdited)->text())},
            {"crc", text(view->crcValue()->text())},
            {"snackBar", text(snackText())}};
}

void CloudJourney::report(Json step, const char* screenshot)
{
    // Given a name, saves the window first and adds the file to the step: "listed" becomes
    // journey-listed.png. With a null pointer the step goes out without a picture.
    if (screenshot) {
        const QString file = QStringLiteral("journey-%1.png").arg(QString::fromLatin1(screenshot));
        saveWindow(QDir(_folder).filePath(file));
        step["screenshot"] = text(file);
    }
    QTextStream(stderr) << "cloud journey step: " << QString::fromStdString(step.dump()) << "\n";
    _report.add(std::move(step));
}
