/*
 * Plays a user's session on the configuration page and records what the page, its model and the
 * simulated BMS each hold after a step. The free helpers find the live page, type into its fields
 * and read values straight from the simulator's memory, so the page is compared with a source it
 * did not produce. Each step triggers an action, waits with expect() until the view has caught up,
 * then passes a JSON object to report(). The steps share the state of the one running application
 * and depend on their order: the value 3450 written in changeAndWrite() is what
 * saveChangeAndLoad() later looks for in the file.
 */
#include "config_journey.h"

#include <stdexcept>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextStream>

#include "fake_vendor_can_device.h"
#include "session_robot.h"
#include "tools/crc.h"
#include "view/app_with_providers.h"
#include "view/my_app.h"
#include "view/pages/config/config_item_grid.h"
#include "view/pages/config/config_item_widget.h"
#include "view/pages/config_view.h"
#include "view/responsive.h"
#include "view/theme_provider.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/global_progress.h"
#include "view_model/config_view_model.h"

using namespace session_robot;

namespace {
// The item the journey edits, and the values it types.
const char* const kEdited = "Balance start voltage";

// Looks the view up afresh on each call instead of keeping a pointer. Returns null while there is
// no window or the page has not been built, so wait conditions test the result first.
ConfigView* page()
{
    MyApp* app = frame();
    return app ? app->findChild<ConfigView*>() : nullptr;
}

// Dereferences page() unchecked: call it only once openThePage() has seen the page.
ConfigViewModel& model() { return page()->model(); }

// The position found serves both as the card's index in the grid and as the number of items to
// skip in simulatorValue(). Matching the English name keeps the lookup independent of the language
// on display. An unknown name throws, so callers need no check for -1.
int indexOf(const char* englishName)
{
    const auto& items = model().configuration().configList;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].englishName == QString::fromLatin1(englishName))
            return int(i);
    throw std::runtime_error(std::string("the board has no item ") + englishName);
}

QLineEdit* editOf(const char* englishName)
{
    ConfigItemWidget* card = page()->grid()->card(indexOf(englishName));
    // A card may be missing or may have no text field. Both cases throw here, so a returned
    // pointer is not null.
    if (!card || !card->lineEdit())
        throw std::runtime_error(std::string("no field shown for ") + englishName);
    return card->lineEdit();
}

// The snack bar of an earlier action goes, so the next one is the action's own.

// Types like a user: select all, then one key press per character.
void typeInto(QLineEdit* edit, const QString& value)
{
    if (!edit)
        throw std::runtime_error("no field to type into");
    edit->setFocus();
    // With the old text selected, the first character typed replaces it; without this the new
    // digits would be inserted into the old value.
    edit->selectAll();
    for (const QChar c : value) {
        // Works for digits and the minus sign: '3' is code 51, '0' is 48, so the key is Qt::Key_0
        // + 3, which is Qt::Key_3. Other characters would get an unrelated key code.
        const int key = c == QLatin1Char('-') ? Qt::Key_Minus : Qt::Key_0 + (c.unicode() - '0');
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        // sendEvent() delivers before it returns, so the event can live on the stack and the
        // characters arrive in order.
        QCoreApplication::sendEvent(edit, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(edit, &release);
    }
}

// A field is read-only while an action runs and the view catches up on its next refresh:
// wait for it to take input, as a user would, then type.
QCoro::Task<void> typeWhenEditable(const char* englishName, QString value)
{
    const std::function<bool()> editable = [englishName] {
        QLineEdit* edit = editOf(englishName);
        return edit && edit->isVisible() && !edit->isReadOnly();
    };
    co_await expect(editable, englishName);
    // The field is looked up again after the wait, since the page may have changed while the
    // coroutine was suspended.
    typeInto(editOf(englishName), value);
}

// The raw value the simulator holds for an item, read from its RAM by the item's place.
quint64 simulatorValue(const Bytes& ram, const char* englishName)
{
    // Items lie one after another from startAddress, so an item's address is the start plus the
    // widths of the items before it. With a start of 0 and widths 2, 2 and 4, the third item
    // begins at byte 4. A change in the order of configList therefore changes each address after
    // it.
    const BmsConfig& config = model().configuration();
    std::size_t at = std::size_t(config.startAddress);
    const int index = indexOf(englishName);
    for (int i = 0; i < index; ++i)
        at += std::size_t(config.configList[std::size_t(i)].byteCount);
    const int width = config.configList[std::size_t(index)].byteCount;
    quint64 raw = 0;
    for (int b = 0; b < width; ++b) {
        // Gives each byte its weight. For 3450, which is 0x0D7A, little endian stores 7A 0D and
        // shifts them by 0 and 8; big endian stores 0D 7A and shifts them by 8 and 0. Both give
        // 3450. The result has room for widths up to eight bytes.
        const int shift = config.endian == ConfigByteOrder::little ? 8 * b : 8 * (width - 1 - b);
        raw |= quint64(ram.at(at + std::size_t(b))) << shift;
    }
    return raw;
}

Bytes simulatorBlock(const Bytes& ram)
{
    // Copies the configuration's byte range out of the RAM. The range is not checked, so the RAM
    // must reach at least startAddress + configByteCount.
    const BmsConfig& config = model().configuration();
    return Bytes(ram.begin() + config.startAddress, ram.begin() + config.startAddress + config.configByteCount);
}

// A reference to the simulator's live state, not a snapshot: values needed for a later comparison
// have to be copied out first.
SimBmsState& simulator() { return FakeVendorCanDevice::instance().simulator().state(); }

// The page shows its model: it takes a read or a load at its next refresh, and the CRC of
// an edit once the typing has stopped.
bool showsModel()
{
    ConfigView* view = page();
    if (!view || view->refreshPending())
        return false;
    // The CRC is computed here from the packed configuration and compared with both the model's
    // stored CRC and the label. Checking one of them alone would let a step go on while the other
    // still showed the previous values.
    const quint32 crc = CRC::crc32(ConfigViewModel::packImage(view->model().configuration()));
    return view->model().crc() == crc && view->crcValue()->text() == ConfigView::crcText(crc);
}

// The window at the size asked for (within its own limits) and the page laid out for it.
bool laidOutAt(QSize size)
{
    MyApp* app = frame();
    ConfigView* view = page();
    // The window cannot take a size outside its limits, so waiting for the raw request might never
    // end. With a minimum width of 800, for example, a request for 620 waits for 800.
    const QSize wanted = size.expandedTo(app->minimumSize()).boundedTo(app->maximumSize());
    return app->size() == wanted && view && !view->refreshPending() &&
        view->layoutClass() == Responsive::layoutForWidth(app->width());
}
} // namespace

// _folder takes over the parameter and _report builds its path from the member, so _folder has to
// stay declared before _report in the class.
ConfigJourney::ConfigJourney(QString folder)
    : _folder(std::move(folder)), _report(QDir(_folder).filePath(QStringLiteral("journey.json")))
{
}

QCoro::Task<void> ConfigJourney::run()
{
    // The folder must exist before the first step, because the screenshots, the saved file and the
    // report all go into it.
    QDir().mkpath(_folder);
    co_await openThePage();
    co_await readTheBlock("read");
    co_await screenshots();
    co_await changeAndWrite();
    co_await saveChangeAndLoad();
    // Reached when no step has thrown; a failed step leaves run() early and the report is not
    // finished here.
    _report.finish();
}

void ConfigJourney::fail(const QString& why)
{
    _report.fail(why);
}

QCoro::Task<void> ConfigJourney::openThePage()
{
    QAbstractButton* nav = visibleButton(QStringLiteral("navItem_config"));
    if (!nav)
        throw std::runtime_error("the navigation offers no configuration page (no configuration grant?)");
    nav->click();
    // Waits for more than visibility: the first card proves the items are laid out, and an enabled
    // read button means the next step can press it.
    const std::function<bool()> shown = [] {
        ConfigView* view = page();
        return view && view->isVisible() && !view->isShowingLoadingState() && view->grid()->card(0) &&
            view->readButton()->isEnabled();
    };
    co_await expect(shown, "the configuration page with the board's items");
    const BmsConfig& config = model().configuration();
    Json step = {{"step", "opened"},
                 {"boardType", config.memeryType},
                 {"items", config.configList.size()},
                 {"bytes", config.configByteCount}};
    step.update(pageState());
    report(step, "opened");
}

QCoro::Task<void> ConfigJourney::press(const char* button, const char* what)
{
    // Old messages go before the click, because the callers treat a snack bar seen afterwards as
    // the result of this press.
    dismissSnack();
    const QString name = QString::fromLatin1(button);
    // Capturing name by reference is sound because it lives in the coroutine's frame until the
    // wait is over.
    const std::function<bool()> ready = [&name] { return visibleButton(name) != nullptr; };
    co_await expect(ready, what);
    visibleButton(name)->click();
}

QCoro::Task<void> ConfigJourney::readTheBlock(const char* stepName)
{
    co_await press("configRead", "the read button");
    // The success text is compared in English, so the journey needs the application in that
    // language. A failed read shows another text and the condition does not become true.
    const std::function<bool()> done = [] {
        return !model().busy() && !GlobalProgress::of(page()).isVisible() &&
            snackText() == QLatin1String("Operation successful");
    };
    co_await expect(done, "the read to finish");
    const std::function<bool()> shown = showsModel;
    co_await expect(shown, "the page to show the block read");
    // The simulator's bytes and the image packed from the model are obtained separately. The
    // report holds both CRCs and a byte-for-byte comparison, so a difference can be seen even if
    // the page agrees with itself.
    const Bytes block = simulatorBlock(simulator().ram);
    Json step = {{"step", stepName},
                 {"simulatorCrc", text(ConfigView::crcText(CRC::crc32(block)))},
                 {"imageCrc", text(ConfigView::crcText(CRC::crc32(ConfigViewModel::packImage(model().configuration()))))},
                 {"imageMatchesSimulator", ConfigViewModel::packImage(model().configuration()) == block},
                 {"simulatorCellCount", simulatorValue(simulator().ram, "Cells in series")},
                 {"simulatorEdited", simulatorValue(simulator().ram, kEdited)}};
    step.update(pageState());
    report(step, stepName);
}

QCoro::Task<void> ConfigJourney::screenshots()
{
    MyApp* app = frame();
    ThemeProvider& theme = AppWithProviders::of(app).read<ThemeProvider>();
    const QSize wide(1360, 1000);
    const QSize narrow(620, 1000);
    Json shots = Json::array();
    // Two themes at two widths give four pictures. Each is taken after the layout and the theme
    // have settled, and the column count stored with it shows which layout was used.
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        theme.toggleTheme(mode);
        for (const QSize size : {wide, narrow}) {
            app->resize(size);
            const std::function<bool()> laidOut = [size] { return laidOutAt(size); };
            co_await expect(laidOut, "the page laid out for the window's width");
            co_await themeSettled();
            const QString file = QStringLiteral("config-%1-%2.png")
                                     .arg(mode == ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark"))
                                     .arg(size == wide ? QStringLiteral("wide") : QStringLiteral("narrow"));
            saveWindow(QDir(_folder).filePath(file));
            shots.push_back({{"file", text(file)},
                             {"width", app->width()},
                             {"columns", page()->grid()->columns()},
                             {"crc", text(page()->crcValue()->text())}});
        }
    }
    // Back to light and wide, so the later steps' screenshots share one appearance whatever the
    // loop ended with.
    theme.toggleTheme(ThemeMode::light);
    app->resize(wide);
    const std::function<bool()> laidOut = [wide] { return laidOutAt(wide); };
    co_await expect(laidOut, "the page laid out for the wide window");
    co_await themeSettled();
    report({{"step", "screenshots"}, {"shots", shots}});
}

QCoro::Task<void> ConfigJourney::changeAndWrite()
{
    // Copied before the write, so that the report can give the restarts caused by it and not the
    // simulator's total.
    const auto restarts = simulator().restartCount;
    co_await typeWhenEditable(kEdited, QStringLiteral("3450"));
    // The CRC follows the edit once the typing has stopped.
    const quint32 expectedCrc = CRC::crc32(ConfigViewModel::packImage(model().configuration()));
    // The expected CRC is fixed before the wait, so the label has to reach this one value and not
    // merely change.
    const std::function<bool()> crcShown = [expectedCrc] {
        return page()->crcValue()->text() == ConfigView::crcText(expectedCrc);
    };
    co_await expect(crcShown, "the CRC of the edited image");
    Json edited = {{"step", "edited"}, {"imageCrc", text(ConfigView::crcText(expectedCrc))}};
    edited.update(pageState());
    report(edited, "edited");

    co_await press("configWrite", "the write button");
    // Accepts whatever message comes, unlike the read: a refused write is recorded in the outcome
    // and not waited out.
    const std::function<bool()> written = [] {
        return !model().busy() && !GlobalProgress::of(page()).isVisible() && !snackText().isEmpty();
    };
    co_await expect(written, "the write to finish");
    // Taken at once, since the message may be gone by the time the link is back.
    const QString outcome = snackText();
    // The BMS restarts; the page can transfer again once the link has come back.
    const std::function<bool()> back = [] { return model().canTransferBmsConfig(); };
    co_await expect(back, "the link to come back after the restart");
    // Reads savedRam, not ram, so the step shows the value was saved and not just received.
    Json step = {{"step", "written"},
                 {"outcome", text(outcome)},
                 {"restarts", simulator().restartCount - restarts},
                 {"simulatorSavedEdited", simulatorValue(simulator().savedRam, kEdited)}};
    step.update(pageState());
    report(step, "written");

    // Another value on the screen; reading again brings back what the BMS holds.
    co_await typeWhenEditable(kEdited, QStringLiteral("3300"));
    const std::function<bool()> typed = showsModel;
    co_await expect(typed, "the CRC of the value typed");
    // 3300 was typed but not written. If the write succeeded, this read has to replace it with
    // 3450, which is also the value the file step needs.
    co_await readTheBlock("readAgain");
}

QCoro::Task<void> ConfigJourney::answerFileDialog(const QString& path, Json& step)
{
    QFileDialog* dialog = nullptr;
    // The condition stores the dialog it finds in the outer variable, which the rest of the method
    // uses once the wait is over.
    const std::function<bool()> open = [&dialog] {
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(widget); d && d->isVisible())
                dialog = d;
        return dialog != nullptr;
    };
    co_await expect(open, "the file dialog");
    step["dialogTitle"] = text(dialog->windowTitle());
    // Read before the path is typed in, which would replace the suggestion. With no file selected,
    // value(0) is an empty string and so is the entry.
    step["suggested"] = text(QFileInfo(dialog->selectedFiles().value(0)).fileName());
    // Typed into the name field, as a user would.
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(path);
    else
        dialog->selectFile(path);
    // QFileDialog::accept() is protected, so it is called as a slot by name.
    QMetaObject::invokeMethod(dialog, "accept");
}

QCoro::Task<void> ConfigJourney::saveChangeAndLoad()
{
    const QString path = QDir(_folder).filePath(QStringLiteral("saved-configuration.xml"));
    // Without a file left from an earlier run, fileWritten speaks for this save, and there is
    // nothing for the dialog to ask about overwriting.
    QFile::remove(path);
    Json saved = {{"step", "saved"}};
    co_await press("configSave", "the save button");
    co_await answerFileDialog(path, saved);
    const std::function<bool()> done = [] { return !model().busy() && !snackText().isEmpty(); };
    co_await expect(done, "the save to finish");
    saved["outcome"] = text(snackText());
    saved["fileWritten"] = QFile::exists(path);
    QFile file(path);
    // A file that cannot be opened gives false and is not read. 3450 is the value readAgain left
    // on the page.
    saved["fileHoldsEdited"] = file.open(QIODevice::ReadOnly) && file.readAll().contains("<data>3450</data>");
    report(saved);

    // 3600 differs from the 3450 in the file, so a load that did nothing would show in the next
    // step.
    co_await typeWhenEditable(kEdited, QStringLiteral("3600"));
    const std::function<bool()> typed = showsModel;
    co_await expect(typed, "the CRC of the value typed");
    Json changed = {{"step", "changedBeforeLoad"}};
    changed.update(pageState());
    report(changed);

    Json loaded = {{"step", "loaded"}};
    co_await press("configLoad", "the load button");
    co_await answerFileDialog(path, loaded);
    const std::function<bool()> back = [] {
        return !model().busy() && snackText() == QLatin1String("Operation successful");
    };
    co_await expect(back, "the load to finish");
    // The success message may come before the page has refreshed, so the values are collected
    // after this second wait.
    const std::function<bool()> shown = showsModel;
    co_await expect(shown, "the page to show the values loaded");
    loaded["outcome"] = text(snackText());
    loaded["imageCrc"] = text(ConfigView::crcText(CRC::crc32(ConfigViewModel::packImage(model().configuration()))));
    loaded.update(pageState());
    report(loaded, "loaded");
}

Json ConfigJourney::pageState() const
{
    // Takes the CRC from the label and from the model as separate entries, so a label lagging
    // behind its model can be seen. Needs the page and both fields to be there; editOf() throws if
    // a field is missing.
    ConfigView* view = page();
    return {{"crc", text(view->crcValue()->text())},
            {"edited", text(editOf(kEdited)->text())},
            {"cellCount", text(editOf("Cells in series")->text())},
            {"modelCrc", text(ConfigView::crcText(view->model().crc()))},
            {"snackBar", text(snackText())}};
}

void ConfigJourney::report(Json step, const char* screenshot)
{
    if (screenshot) {
        const QString file = QStringLiteral("journey-%1.png").arg(QString::fromLatin1(screenshot));
        saveWindow(QDir(_folder).filePath(file));
        step["screenshot"] = text(file);
    }
    // Printed before the move below, which leaves step without its content.
    QTextStream(stderr) << "config journey step: " << QString::fromStdString(step.dump()) << "\n";
    _report.add(std::move(step));
}
