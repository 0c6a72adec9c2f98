// The configuration page's model against the simulated BMS on the loopback transport, in
// virtual time: the description of the connected board, the CRC, reading and writing the
// block, and local files through the real file dialogs.
#include <gtest/gtest.h>

#include "generated/app_localizations.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "support/work_teardown.h"
#include "fakes/null_bms_model_telemetry.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/config_limit_file_model.h"
#include "model/bms_model/config_xml_codec.h"
#include "sim_standard_handlers.h"
#include "support/full_disk.h"
#include "support/hostile_files.h"
#include "support/sim_fixture.h"
#include "tools/crc.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/global_progress.h"
#include "view_model/config_view_model.h"
#include "support/qstring_printer.h"

namespace {
// The fixture tests join a ConfigViewModel and a BmsModel to the simulator and step virtual time
// until a condition holds. They then compare the same block as item values, as a packed image and
// as the simulator's RAM. A test calls attachAndLoad first, then read, because a description
// arrives without values; outcomes are read back through snack(). File tests run the model's
// coroutine beside a second one that answers the dialog, both on the same clock. Items are looked
// up by English name; the first match wins and -1 means there is none.
int indexOf(const BmsConfig& config, const char* englishName)
{
    for (std::size_t i = 0; i < config.configList.size(); ++i)
        if (config.configList[i].englishName == QString::fromLatin1(englishName))
            return int(i);
    return -1;
}

// Owns the whole chain from telemetry to view model, with a real widget as the parent of the
// dialogs, the progress display and the message bar.
class ConfigViewModelTest : public SimFixture {
protected:
    ConfigViewModelTest()
    {
        // The handlers must be in place before a test starts the link, or the first requests would
        // find nobody to answer them.
        installStandardHandlers(sim);
        // The gate agrees at once, so no test has to answer a question before the link is used.
        bms.setConsentGate([] { return true; });
        context.resize(900, 700);
        // A child widget counts as visible only while its parents are shown. The checks on the
        // progress display and the search for the dialog depend on this.
        context.show();
    }
    ~ConfigViewModelTest() override
    {
        // The order matters: first the view model lets go, then the BMS work is stopped and waited
        // out, then queued events are drained. All members are still alive in a destructor's body,
        // so late events find valid objects.
        model.dispose();
        stopAndWaitOut(bms);
        VirtualClock::drainEvents();
    }

    // Returns whether the condition came true within the limit, which is virtual time. A condition
    // that is never true turns the call into a plain wait, as in advanceUntil([] { return false;
    // }, Millis(500)).
    bool advanceUntil(const std::function<bool()>& pred, Millis limit = Millis(10000))
    {
        return vc.clock.advanceUntil(pred, limit);
    }
    // Attached, and the description of the simulated board adopted.
    void attachAndLoad()
    {
        model.init(&context);
        bms.init(&transport);
        ASSERT_TRUE(advanceUntil([&] { return model.loaded(); }));
        // A loaded description is not enough for a transfer: a board that reports type 0 leaves
        // the old description loaded while transfers are refused. Hence the second wait.
        ASSERT_TRUE(advanceUntil([&] { return model.canTransferBmsConfig(); }));
    }
    QString snack() const
    {
        // The cast is needed because the host lookup takes a non-const widget. An empty string
        // means that no message is showing.
        const AppSnackBar* bar = AppSnackBarHost::of(const_cast<QWidget*>(&context)).current();
        return bar ? bar->message() : QString();
    }
    // The simulator's RAM where the description lies.
    Bytes simBlock(const Bytes& ram) const
    {
        const auto& c = model.configuration();
        // Cuts out configByteCount bytes from startAddress on, so a description must have been
        // loaded before.
        return Bytes(ram.begin() + c.startAddress, ram.begin() + c.startAddress + c.configByteCount);
    }
    void read()
    {
        // Clearing the log first lets a test look at the requests of this read alone.
        sim.clearLog();
        // Upload means from the BMS to the screen here; onDownloadPressed is the write to the BMS.
        model.onUploadPressed();
        ASSERT_TRUE(model.transferActive());
        ASSERT_TRUE(advanceUntil([&] { return !model.transferActive(); }));
    }
    int item(const char* englishName) const { return indexOf(model.configuration(), englishName); }
    qint64 value(const char* englishName) const
    {
        // -999999 stands for an item without a value. An unknown name gives -1, which becomes a
        // huge index, so at() throws instead of reading a wrong item.
        return model.configuration().configList.at(std::size_t(item(englishName))).data.value_or(-999999);
    }
    // Waits for the file dialog, then picks the path (or closes it without one).
    QCoro::Task<void> answerDialog(std::optional<QString> path)
    {
        QFileDialog* dialog = nullptr;
        // Looks up to 200 times, 10 ms apart, so it gives up after two seconds of virtual time.
        for (int i = 0; i < 200 && !dialog; ++i) {
            co_await sleepFor(Millis(10));
            dialog = context.findChild<QFileDialog*>(QStringLiteral("configFileDialog"));
            // A dialog that is closed but not yet deleted can still be found by name. Skipping
            // hidden ones keeps a second call from answering the first call's dialog.
            if (dialog && !dialog->isVisible())
                dialog = nullptr;
        }
        if (!dialog)
            throw std::runtime_error("no file dialog");
        // Title and suggested name are noted before the answer, because typing a path replaces the
        // suggestion.
        lastDialogTitle = dialog->windowTitle();
        lastSuggestion = dialog->selectedFiles().value(0);
        if (!path) {
            dialog->reject();
            co_return;
        }
        // Typed into the name field, as a user would.
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(*path);
        else
            dialog->selectFile(*path);
        // accept() is protected in QFileDialog, but as a slot it can be invoked by name.
        QMetaObject::invokeMethod(dialog, "accept");
    }
    void runWithDialog(QCoro::Task<void> action, std::optional<QString> path)
    {
        // The action has already run up to its first wait when it is passed in. The answerer has
        // to start before the action is awaited, because the action ends only after its dialog is
        // closed. The last line then brings the answerer to its end as well.
        auto answer = answerDialog(std::move(path));
        vc.clock.run(std::move(action));
        vc.clock.run(std::move(answer));
    }

    // The order of these members is binding: bms takes the address of telemetry and model takes a
    // reference to bms. Destruction runs the other way round, so the users go first.
    NullBmsModelTelemetry telemetry;
    BmsModel bms{&telemetry};
    ConfigViewModel model{bms, ConfigLimitFileModel::instance()};
    QWidget context;
    // Filled by answerDialog with what the latest dialog showed before it was answered.
    QString lastDialogTitle;
    QString lastSuggestion;
};
} // namespace

TEST_F(ConfigViewModelTest, BeforeAnyBmsNothingIsLoadedAndTransfersAreRefused)
{
    model.init(&context);
    EXPECT_FALSE(model.loaded());
    // This is the value while no description is loaded. Once there is one, the CRC covers a block
    // of its full length even if no item has a value.
    EXPECT_EQ(model.crc(), 0xFFFFFFFFu);
    EXPECT_EQ(model.fileStem(), QStringLiteral("output-file"));
    EXPECT_FALSE(model.canTransferBmsConfig());
    model.onUploadPressed();
    EXPECT_EQ(snack(), QStringLiteral("Connect a BMS and wait for its configuration type to load"));
    // The write button is refused in the same state, without starting a transfer or showing
    // progress.
    model.onDownloadPressed();
    EXPECT_FALSE(model.transferActive());
    EXPECT_FALSE(GlobalProgress::of(&context).isVisible());
}

TEST_F(ConfigViewModelTest, AdoptsTheDescriptionOfTheConnectedBoardWithoutValues)
{
    attachAndLoad();
    const BmsConfig& config = model.configuration();
    EXPECT_EQ(config.memeryType, 3);
    // The whole description is compared, so a single value or error flag that slipped in would
    // show up here.
    EXPECT_EQ(config, ConfigLimitFileModel::loadNow(3));
    EXPECT_EQ(model.fileStem(), QStringLiteral("ZWB-1234"));
    EXPECT_EQ(model.crc(), CRC::crc32(Bytes(std::size_t(config.configByteCount), 0)))
        << "no values yet: the CRC of zero bytes";
    // A description without values counts as faulty, which keeps it from being written; a good
    // read clears this.
    EXPECT_TRUE(model.hasConfigErrors());
}

TEST_F(ConfigViewModelTest, ABoardOfAnotherTypeReplacesTheDescriptionAndOneOfTheSameKeepsIt)
{
    attachAndLoad();
    read();
    // The revision is noted after the read, so a description adopted once more would show as a
    // change even with equal values.
    const int revision = model.revision();
    ASSERT_FALSE(model.hasConfigErrors());
    // The same board type again (a reconnect): values stay.
    advanceUntil([] { return false; }, Millis(500));
    EXPECT_EQ(model.revision(), revision);
    EXPECT_EQ(value("Cells in series"), 16);

    // The simulator now reports type 5 on a running link. The model has to notice this from the
    // polled version, without a new attach.
    sim.state().version.memoryMap = 5;
    ASSERT_TRUE(advanceUntil([&] { return model.configuration().memeryType == 5; }));
    EXPECT_EQ(model.configuration().endian, ConfigByteOrder::little);
    for (const ConfigItem& i : model.configuration().configList)
        EXPECT_FALSE(i.data.has_value()) << "values of the previous board are gone";
    // Type 5 is little endian, so this read also checks that the new description's byte order is
    // used and not that of type 3.
    read();
    EXPECT_EQ(value("Cells in series"), 24);
    EXPECT_EQ(value("CAN bit rate"), 2);

    // The wait below covers a full second, so the unchanged description is no matter of looking
    // too early.
    sim.state().version.memoryMap = 0;
    advanceUntil([] { return false; }, Millis(1000));
    EXPECT_EQ(model.configuration().memeryType, 5) << "board type 0 never loads a description";
    EXPECT_FALSE(model.canTransferBmsConfig());
}

TEST_F(ConfigViewModelTest, ReadShowsTheSimulatorsValuesAndTheirCrc)
{
    attachAndLoad();
    QSignalSpy progress(&model, &ConfigViewModel::changed);
    // The button is pressed directly instead of through read(), which would return only after the
    // progress display had gone.
    model.onUploadPressed();
    EXPECT_TRUE(GlobalProgress::of(&context).isVisible());
    EXPECT_EQ(GlobalProgress::of(&context).current().caption, QStringLiteral("Upload"));
    EXPECT_TRUE(model.busy());
    model.onUploadPressed(); // refused without a word while one runs
    ASSERT_TRUE(advanceUntil([&] { return !model.transferActive(); }));
    EXPECT_FALSE(GlobalProgress::of(&context).isVisible());
    EXPECT_EQ(snack(), QStringLiteral("Operation successful"));
    // The log was not cleared, so the count of 1 covers everything since attaching: the regular
    // polls do not use this code either.
    int reads = 0;
    for (const auto& r : sim.requests())
        reads += r.code == 0x10;
    EXPECT_EQ(reads, 1) << "the second press started nothing";

    EXPECT_EQ(value("Cell overvoltage protection"), 3650);
    // The raw value is 2731 tenths of a kelvin, or 273.1 K.
    EXPECT_EQ(value("Charge under-temperature"), 0) << "2731 in 0.1 K is 0 degrees";
    EXPECT_EQ(value("Discharge overcurrent protection"), 150) << "150000 mA shown in A";
    EXPECT_EQ(value("Short-circuit delay"), 200);
    EXPECT_FALSE(model.hasConfigErrors());
    EXPECT_EQ(model.crc(), CRC::crc32(simBlock(sim.state().ram)));
    // The way back must be exact: 150 A on screen has to become 150000 mA in the image again, and
    // likewise for each converted item.
    EXPECT_EQ(ConfigViewModel::packImage(model.configuration()), simBlock(sim.state().ram));
}

TEST_F(ConfigViewModelTest, AValueReadOutsideItsBoundsIsFlaggedAndBlocksTheWrite)
{
    attachAndLoad();
    const int at = model.configuration().startAddress; // the first item: 2 bytes, 3000 to 4200 mV
    // The board is big endian, so the high byte comes first: 0x1388 is 5000, which is above the
    // limit of 4200.
    sim.state().ram[std::size_t(at)] = 0x13;
    sim.state().ram[std::size_t(at) + 1] = 0x88; // 5000
    // The read itself succeeds; the value is shown and flagged instead of being dropped.
    read();
    const ConfigItem& first = model.configuration().configList[0];
    EXPECT_EQ(first.data, 5000);
    EXPECT_TRUE(first.hasError);
    sim.clearLog();
    model.onDownloadPressed();
    // The headline, then which field and its range.
    const QString name = first.englishName.value_or(first.name);
    EXPECT_EQ(snack(), QStringLiteral("Input Number Error\n%1 — Allowed: 3000 – 4200").arg(name));
    EXPECT_FALSE(model.transferActive());
    // Waits 300 ms so that a write sent late would still appear in the log.
    advanceUntil([] { return false; }, Millis(300));
    for (const auto& r : sim.requests())
        EXPECT_NE(r.code, 0x12) << "nothing is written";
}

TEST_F(ConfigViewModelTest, WriteSavesTheImageRestartsTheBmsAndTheLinkComesBack)
{
    attachAndLoad();
    read();
    const int balance = item("Balance start voltage");
    // Values are given by item index and in display units, as a user would enter them.
    model.applyValues({{balance, 3450}});
    // The expected image is taken before the write, so a change of the values during the transfer
    // could not hide itself.
    const Bytes image = ConfigViewModel::packImage(model.configuration());
    const auto restarts = sim.state().restartCount;
    model.onDownloadPressed();
    EXPECT_EQ(GlobalProgress::of(&context).current().caption, QStringLiteral("Download"));
    // A minute is allowed instead of the usual ten seconds, because the transfer spans the write,
    // the save and the restart.
    ASSERT_TRUE(advanceUntil([&] { return !model.transferActive(); }, Millis(60000)));
    EXPECT_EQ(snack(), QStringLiteral("Operation successful"));
    // The saved copy is compared and not the working RAM, since the written values have to outlast
    // the restart.
    EXPECT_EQ(simBlock(sim.state().savedRam), image) << "written and saved";
    EXPECT_EQ(sim.state().restartCount, restarts + 1);
    EXPECT_EQ(value("Balance start voltage"), 3450) << "the values stay as they were";
    // The link recovers: polls resume and the configuration can be read again.
    ASSERT_TRUE(advanceUntil([&] { return model.canTransferBmsConfig(); }, Millis(30000)));
    // Puts a different value on screen first. Without this the read could do nothing and the check
    // for 3450 would still pass.
    model.applyValues({{balance, 3300}});
    read();
    EXPECT_EQ(value("Balance start voltage"), 3450);
}

TEST_F(ConfigViewModelTest, CrcFollowsAnEdit200MsLaterAndOnlyWhenTheImageChanged)
{
    attachAndLoad();
    read();
    const quint32 before = model.crc();
    QSignalSpy notes(&model, &ConfigViewModel::changed);
    // Changes through this reference are not noticed by the model itself; onConfigEdited has to
    // follow.
    BmsConfig& config = model.editableConfiguration();
    // Clearing a value in the middle: the CRC covers only the items before it.
    config.configList[5].data.reset();
    model.onConfigEdited();
    vc.clock.advance(Millis(150));
    EXPECT_EQ(model.crc(), before);
    // The second call comes 150 ms after the first. At 300 ms the CRC is still the old one,
    // because the 200 ms count anew from here; the 60 ms below bring it to 210.
    model.onConfigEdited(); // another keystroke restarts the wait
    vc.clock.advance(Millis(150));
    EXPECT_EQ(model.crc(), before);
    vc.clock.advance(Millis(60));
    // Packing stops at item 5, which has no value. The expected block therefore keeps the bytes of
    // items 0 to 4 and is zero from there on, at unchanged length.
    Bytes expected = simBlock(sim.state().ram);
    int cut = 0;
    for (int i = 0; i < 5; ++i)
        cut += config.configList[std::size_t(i)].byteCount;
    std::fill(expected.begin() + cut, expected.end(), 0);
    EXPECT_EQ(model.crc(), CRC::crc32(expected));
    EXPECT_GE(notes.count(), 1);
    // An edit that gives the same bytes is not announced.
    notes.clear();
    model.onConfigEdited();
    // 250 ms is past the 200 ms wait, so the CRC has been worked out again and found equal.
    vc.clock.advance(Millis(250));
    EXPECT_EQ(notes.count(), 0);
}

TEST(ConfigImage, PacksItemsBackToBackInTheMapsByteOrder)
{
    // Builds items of 1, 2, 4, 3 and 2 bytes, so the block is declared as 12 bytes long.
    auto make = [](ConfigByteOrder order) {
        BmsConfig c;
        c.memeryType = 1;
        c.endian = order;
        auto add = [&](int width, std::optional<qint64> data, ConfigType type = ConfigType::lineEdit) {
            ConfigItem i;
            i.byteCount = width;
            i.configType = type;
            i.data = data;
            i.max = 1 << 30;
            c.configList.push_back(i);
            // The three-byte item counts toward the length although it packs to nothing. That
            // leaves 9 packed bytes and three zeros at the end of the images below, instead of a
            // gap in the middle.
            c.configByteCount += width;
        };
        add(1, 0x12);
        add(2, 0x3456);
        // -2 in four bytes is FF FF FF FE, or FE FF FF FF in little endian.
        add(4, -2); // two's complement
        add(3, 7);  // no width of its own: occupies nothing
        add(2, 0x789A, ConfigType::comboBox);
        return c;
    };
    EXPECT_EQ(ConfigViewModel::packImage(make(ConfigByteOrder::big)),
              (Bytes{0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF, 0xFE, 0x78, 0x9A, 0, 0, 0}));
    EXPECT_EQ(ConfigViewModel::packImage(make(ConfigByteOrder::little)),
              (Bytes{0x12, 0x56, 0x34, 0xFE, 0xFF, 0xFF, 0xFF, 0x9A, 0x78, 0, 0, 0}));
    BmsConfig gap = make(ConfigByteOrder::big);
    // The items after the gap do have values but are dropped too, so just the 0x12 in front
    // remains.
    gap.configList[1].data.reset();
    EXPECT_EQ(ConfigViewModel::packImage(gap), (Bytes{0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))
        << "packing stops at the first item without a value";
    // A converted item is stored raw.
    BmsConfig tenths;
    tenths.configByteCount = 2;
    ConfigItem t;
    t.byteCount = 2;
    t.configType = ConfigType::lineEdit;
    t.numToDisplay = QStringLiteral("num/10");
    t.displayToNum = QStringLiteral("num*10");
    // Shown 52 becomes 520 through num*10, and 520 is 0x0208.
    t.data = 52;
    tenths.configList = {t};
    EXPECT_EQ(ConfigViewModel::packImage(tenths), (Bytes{0x02, 0x08}));
}

TEST_F(ConfigViewModelTest, ABlockReadAsAllOnesGivesUnsignedValues)
{
    attachAndLoad();
    // The block is made by hand and handed straight to the model, so no transfer takes part.
    ConfigData block;
    block.status = TransferStatus::success;
    block.data = Bytes(std::size_t(model.configuration().configByteCount), 0xFF);
    model.bmsRamToView(block);
    const int capacity = item("Design capacity"); // 4 bytes, mAh shown in Ah
    // Read as signed, four bytes of 0xFF would be -1. The shown value is cut to a whole number:
    // 4294967.295 becomes 4294967.
    EXPECT_EQ(model.configuration().configList[std::size_t(capacity)].data, 4294967) << "4294967295 / 1000";
    EXPECT_TRUE(model.configuration().configList[std::size_t(capacity)].hasError);
    // One byte of all ones is 255, not -1.
    EXPECT_EQ(value("Cells in series"), 255);
}

TEST_F(ConfigViewModelTest, SaveAndLoadThroughTheFileDialogs)
{
    attachAndLoad();
    read();
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("pack.xml"));
    // The tests pass the button's task on directly; the dialog is already on its way when the
    // answerer begins to look.
    runWithDialog(model.onSavePressed(), path);
    EXPECT_EQ(lastDialogTitle, QStringLiteral("Save"));
    // The suggestion is the file stem of the connected board plus the extension, placed in some
    // folder that the test leaves open.
    EXPECT_TRUE(lastSuggestion.endsWith(QStringLiteral("/ZWB-1234.xml"))) << lastSuggestion.toStdString();
    EXPECT_EQ(snack(), QStringLiteral("Operation successful"));
    EXPECT_FALSE(model.fileBusy());
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The file is decoded here without the model, so a save and a load that were wrong in the same
    // way could not cancel out. The keys of the map are item indices.
    const std::map<int, qint64> inFile = ConfigXmlCodec::decode(saved.readAll(), model.configuration(), true);
    EXPECT_EQ(inFile.at(item("Cell overvoltage protection")), 3650);

    // Change two values, load: both come back.
    model.applyValues({{item("Cell overvoltage protection"), 3700}, {item("Heater"), 1}});
    runWithDialog(model.onLoadPressed(), path);
    EXPECT_EQ(lastDialogTitle, QStringLiteral("Load"));
    EXPECT_EQ(snack(), QStringLiteral("Operation successful"));
    EXPECT_EQ(value("Cell overvoltage protection"), 3650);
    EXPECT_EQ(value("Heater"), 0);

    // A file that names one item changes only that one.
    QFile partial(QDir(dir.path()).filePath(QStringLiteral("one.xml")));
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    // The entry is found by the Chinese name in its <name> element. The tag around it is free: x
    // serves as well as config_0.
    partial.write("<data><board><boardType>3</boardType></board><config><x><name>蜂鸣器</name><data>0</data></x>"
                  "</config></data>");
    partial.close();
    const BmsConfig before = model.configuration();
    runWithDialog(model.onLoadPressed(), partial.fileName());
    EXPECT_EQ(value("Buzzer"), 0);
    // The other items are compared one by one with the state before the load, so a partial file
    // must not clear what it leaves out.
    for (std::size_t i = 0; i < before.configList.size(); ++i)
        if (int(i) != item("Buzzer"))
            EXPECT_EQ(model.configuration().configList[i].data, before.configList[i].data);
}

TEST_F(ConfigViewModelTest, FileFailuresKeepTheValuesAndAreNeverReportedAsSuccess)
{
    attachAndLoad();
    read();
    const BmsConfig before = model.configuration();
    QTemporaryDir dir;
    // The file is closed when the helper returns and its QFile is destroyed, so the text is on
    // disk before a load opens it.
    auto write = [&](const char* name, const QByteArray& text) {
        QFile file(QDir(dir.path()).filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    };
    const QString otherBoard = write("b5.xml", "<data><board><boardType>5</boardType></board><config/></data>");
    const QString doctype = write("dt.xml", "<!DOCTYPE data><data/>");
    // One byte above the limit, and nothing but spaces. The answer must name the size and not the
    // missing XML.
    const QString huge = write("big.xml", QByteArray(ConfigXmlCodec::kMaxBytes + 1, ' '));
    // <board> is still open when </data> arrives on the third line, and the seventh column is the
    // end of that tag.
    const QString cut = write("cut.xml", "<data>\n  <board><boardType>3</boardType>\n</data>");
    // The headline, then why, in the user's language; the reader's own reason with its place.
    const std::pair<QString, QString> refused[] = {
        {otherBoard, QStringLiteral("The file was saved for another board type")},
        {doctype, QStringLiteral("The file holds a document type declaration, which is not read")},
        {huge, QStringLiteral("The file is too large for a configuration file")},
        {cut, QStringLiteral("The file is not well-formed XML: line 3, column 7: ")},
    };
    for (const auto& [file, cause] : refused) {
        runWithDialog(model.onLoadPressed(), file);
        // Just the beginning is compared, because the XML case goes on with the reader's own
        // words.
        EXPECT_TRUE(snack().startsWith(QStringLiteral("Operation failed\n") + cause))
            << file.toStdString() << ": " << snack().toStdString();
        EXPECT_EQ(model.configuration(), before);
        EXPECT_FALSE(model.fileBusy());
    }
    runWithDialog(model.onLoadPressed(), std::nullopt);
    // Closing the dialog is reported as a cancel, neither as a failure nor as a success.
    EXPECT_EQ(snack(), QStringLiteral("Cancel"));

    // A save where no file can be made fails, and says so.
    runWithDialog(model.onSavePressed(), QStringLiteral("/proc/quorvane-config.xml"));
    // Linux lets nobody create an ordinary file in /proc, not even root, so this save fails
    // whoever runs the tests.
    EXPECT_TRUE(snack().startsWith(QStringLiteral("Operation failed\nThe file /proc/quorvane-config.xml could not be saved: ")))
        << snack().toStdString();
    EXPECT_EQ(model.configuration(), before);
    EXPECT_FALSE(model.fileBusy());

    // With an item in error nothing is written and no dialog comes.
    model.applyValues({{0, 1}});
    // Run without an answerer on purpose: a dialog that opened here would have nobody to close it.
    vc.clock.run(model.onSavePressed());
    EXPECT_TRUE(snack().startsWith(QStringLiteral("Input Number Error\n"))) << snack().toStdString();
    EXPECT_TRUE(snack().contains(QStringLiteral("Allowed: 3000 – 4200"))) << snack().toStdString();
}

// A value that is no whole number is refused with the field, its line and what is wrong,
// in the user's language; the values on screen stay.
TEST_F(ConfigViewModelTest, AValueThatIsNoWholeNumberIsNamedWithItsFieldAndLine)
{
    attachAndLoad();
    read();
    const BmsConfig before = model.configuration();
    QTemporaryDir dir;
    // One bad value with the message expected for it in each of the two languages.
    struct Case {
        const char* value;
        const char* english;
        const char* chinese;
    };
    // The cases are letters, 25 digits where a 64-bit integer holds at most 19, a fraction, and a
    // sign with a prefix but no digits after it.
    const Case cases[] = {
        {"abc", "Line 4: Cell overvoltage protection holds \"abc\", which is not a number",
         "第 4 行：单体过压保护 的值“abc”不是数字"},
        {"1234567890123456789012345",
         "Line 4: Cell overvoltage protection holds \"1234567890123456789012345\", a number too large for any field",
         "第 4 行：单体过压保护 的值“1234567890123456789012345”超出任何字段的数值范围"},
        {"3650.5", "Line 4: Cell overvoltage protection holds \"3650.5\", which is not a whole number",
         "第 4 行：单体过压保护 的值“3650.5”不是整数"},
        {"-0x", "Line 4: Cell overvoltage protection holds \"-0x\", which is not a number",
         "第 4 行：单体过压保护 的值“-0x”不是数字"},
    };
    for (const Case& c : cases) {
        QFile file(QDir(dir.path()).filePath(QStringLiteral("value.xml")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("<data><board><boardType>3</boardType></board>\n<config>\n<config_0><name>单体过压保护</name>\n"
                              "<data>")
                   + c.value + "</data></config_0>\n</config></data>\n");
        file.close();
        runWithDialog(model.onLoadPressed(), file.fileName());
        EXPECT_EQ(snack(), QStringLiteral("Operation failed\n") + QString::fromUtf8(c.english)) << c.value;
        // The same file is loaded again after the switch, because the message has to be built in
        // the new language.
        AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
        runWithDialog(model.onLoadPressed(), file.fileName());
        const QString chinese = snack();
        // The language applies to the whole process. It is put back before the comparison, so the
        // next case and later tests find English again.
        AppLocalizations::setActiveLanguage(QStringLiteral("en"));
        EXPECT_EQ(chinese, QStringLiteral("操作失败\n") + QString::fromUtf8(c.chinese)) << c.value;
        EXPECT_EQ(model.configuration(), before) << c.value;
    }
}

// Replacing an old file is the same save; the file save's own tests cover that.
TEST_F(ConfigViewModelTest, ASaveOntoAFullDiskSaysItFailedAndLeavesNoFile)
{
    FullDisk disk;
    // Where such a disk cannot be set up the test is skipped, with the reason, and not counted as
    // failed.
    if (!disk.skipReason().isEmpty())
        GTEST_SKIP() << disk.skipReason().toStdString();
    attachAndLoad();
    read();
    // The disk is filled only now, after the BMS has been read, so the save is the step that meets
    // it.
    disk.fill();
    const QString path = disk.filePath(QStringLiteral("pack.xml"));
    runWithDialog(model.onSavePressed(), path);
    EXPECT_EQ(snack(), QStringLiteral("Operation failed\nThe file %1 could not be saved: the disk is full").arg(path));
    // A save that opened its target first and failed afterwards would leave an empty file behind.
    EXPECT_FALSE(QFileInfo::exists(path)) << "no empty file in its place";
    EXPECT_FALSE(model.fileBusy());
    AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
    // The second attempt meets the same full disk, so just the language of the message differs.
    runWithDialog(model.onSavePressed(), path);
    const QString chinese = snack();
    AppLocalizations::setActiveLanguage(QStringLiteral("en"));
    EXPECT_EQ(chinese, QStringLiteral("操作失败\n文件 %1 未能保存：磁盘已满").arg(path));
}

// An entry the codec refuses (out of range, negative, twice, no entry, nested too deep) is
// named by its line and field, in the user's language.
TEST_F(ConfigViewModelTest, AnEntryRefusedIsNamedWithItsLineAndFieldInBothLanguages)
{
    attachAndLoad();
    read();
    const BmsConfig before = model.configuration();
    QTemporaryDir dir;
    const QByteArray head = "<data><board><boardType>3</boardType></board>\n<config>\n";
    const QByteArray tail = "</config></data>\n";
    const QByteArray entry = "<config_0><name>单体过压保护</name>\n<data>";
    // 70 nested elements go past the limit of 64. data, config and config_0 are levels 1 to 3, so
    // the 62nd <a> is level 65. Its tag ends at column 10 + 62 * 3 = 196, the place the message
    // gives.
    const QByteArray deep = QByteArray("<config_0>") + QByteArray("<a>").repeated(70) + QByteArray("</a>").repeated(70)
        + "</config_0>\n";
    struct Case {
        const char* what;
        QByteArray body;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {"out of range", entry + "5000</data></config_0>\n",
         "Line 4: Cell overvoltage protection: The file holds a value outside its allowed range",
         "第 4 行：单体过压保护：该文件中有超出允许范围的数值"},
        {"negative", entry + "-5</data></config_0>\n",
         "Line 4: Cell overvoltage protection: The file holds a value outside its allowed range",
         "第 4 行：单体过压保护：该文件中有超出允许范围的数值"},
        {"twice", entry + "3650</data></config_0>\n<x><name>单体过压保护</name><data>3650</data></x>\n",
         "Line 5: Cell overvoltage protection: The file holds a field twice", "第 5 行：单体过压保护：该文件中有重复的字段"},
        {"no entry", "<config_0><name>单体过压保护</name></config_0>\n",
         "Line 3: Cell overvoltage protection: The entry is not a configuration entry (one name and one data)",
         "第 3 行：单体过压保护：该条目不是配置条目（应含一个 name 和一个 data）"},
        {"nested too deep", deep, "Line 3, column 196: the element <a> nests deeper than 64 levels",
         "第 3 行，第 196 列：元素 <a> 的嵌套超过 64 层"},
    };
    for (const Case& c : cases) {
        QFile file(QDir(dir.path()).filePath(QStringLiteral("entry.xml")));
        // The same file name serves all cases, so the old text has to be cut off first or the rest
        // of a longer case would remain.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(head + c.body + tail);
        file.close();
        runWithDialog(model.onLoadPressed(), file.fileName());
        EXPECT_EQ(snack(), QStringLiteral("Operation failed\n") + QString::fromUtf8(c.english)) << c.what;
        AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
        runWithDialog(model.onLoadPressed(), file.fileName());
        const QString chinese = snack();
        AppLocalizations::setActiveLanguage(QStringLiteral("en"));
        EXPECT_EQ(chinese, QStringLiteral("操作失败\n") + QString::fromUtf8(c.chinese)) << c.what;
        EXPECT_EQ(model.configuration(), before) << c.what;
    }
}

TEST_F(ConfigViewModelTest, PicksThatAreNoConfigurationFileFailWithoutBlocking)
{
    attachAndLoad();
    read();
    const BmsConfig before = model.configuration();
    QTemporaryDir dir;
    // The picks are made with the .xml extension, so the name gives no ground for refusing them;
    // the load itself has to fail.
    for (const HostileFile& pick : makeHostileFiles(dir.path(), QStringLiteral(".xml"))) {
        if (QFileInfo(pick.path).isDir())
            continue; // the dialog opens a folder instead of choosing it
        // The call returns only when the load has ended, so a pick that kept the reader waiting
        // would show here.
        runWithDialog(model.onLoadPressed(), pick.path);
        EXPECT_TRUE(snack().startsWith(QStringLiteral("Operation failed\n"))) << pick.what << ": " << snack().toStdString();
        EXPECT_EQ(model.configuration(), before) << pick.what;
    }
}

TEST(ConfigFileName, SerialNumbersBecomeSafeFileStems)
{
    // Blanks at the ends go, letters become upper case, and separators, reserved characters and
    // inner control characters turn into underscores. Dots at either end are dropped:
    // "../../etc/passwd" becomes ".._.._ETC_PASSWD" and then "_.._ETC_PASSWD". Windows device
    // names such as con and LPT1 get an underscore in front, even with an extension. If nothing is
    // left, as with "...", the stem is output-file.
    const std::pair<const char*, const char*> cases[] = {
        {" zwb-1234 ", "ZWB-1234"},   {"", "output-file"},       {"../../etc/passwd", "_.._ETC_PASSWD"},
        {"a\\b/c:d*e?f\"g<h>i|j", "A_B_C_D_E_F_G_H_I_J"},        {"x\ty\n", "X_Y"},
        {"con", "_CON"},              {"LPT1.txt", "_LPT1.TXT"}, {"...", "output-file"},
        {"sn. ", "SN"},               {"电池-01", "电池-01"},
    };
    for (const auto& [serial, stem] : cases)
        EXPECT_EQ(ConfigViewModel::safeFileStem(QString::fromUtf8(serial)), QString::fromUtf8(stem)) << serial;
}
