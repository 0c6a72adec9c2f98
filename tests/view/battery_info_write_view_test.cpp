// The battery write station's page on its real model, the device model polling a
// simulated BMS, in virtual time.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>

#include "support/work_teardown.h"
#include "core/key_value_store.h"
#include "fakes/null_bms_model_telemetry.h"
#include "generated/app_localizations.h"
#include "model/bms_model/bms_model.h"
#include "sim_standard_handlers.h"
#include "support/sim_fixture.h"
#include "view/app_theme.h"
#include "view/pages/battery_info_write/battery_info_write_texts.h"
#include "view/pages/battery_info_write/battery_write_values_card.h"
#include "view/pages/battery_info_write_view.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icon_badge.h"
#include "view/widgets/app_pill.h"
#include "view/widgets/app_progress_bar.h"
#include "view_model/battery_info_write_view_model.h"
#include "support/test_paths.h"
#include "support/qstring_printer.h"

namespace {
using F = BatteryInfoWriteField;

// Covers the whole way of a label: typed into the page, parsed by the view model, written by the
// device model to the simulated BMS, and reported back through the streams. The simulator, the
// transport and the virtual clock come from the base fixture. Nothing is connected until a test
// calls attach(), so the page can also be tested without a device.
class BatteryInfoWriteViewTest : public SimFixture {
protected:
    // The store needs a path inside the temporary directory, which works because the directory is
    // declared before it and is therefore constructed first.
    BatteryInfoWriteViewTest() : store(dir.filePath(QStringLiteral("preferences.ini")))
    {
        // Installed before any test can attach, so the device model's first poll already finds a
        // BMS that answers.
        installStandardHandlers(sim);
        AppTheme::apply(AppTheme::lightTheme());
        model = std::make_unique<BatteryInfoWriteViewModel>(BatteryInfoWriteViewModel::Collaborators{
            .writer = [this](BatteryInfoWriteRequest r) { return bms.setBatteryInfo(std::move(r)); },
            .running = [this] { return bms.isRunning(); },
            .currentBatteryInfo = [this] { return bms.currentBatteryInfo(); },
            .dynamicData =
                [this](QObject* receiver, std::function<void(const DynamicData&)> handler) {
                    // The receiver is the connection's context object, so the connection ends when
                    // it is destroyed and the handler is not called after that.
                    return QObject::connect(&bms, &BmsModel::dynamicDataStream, receiver, std::move(handler));
                },
            .batteryInfo =
                [this](QObject* receiver, std::function<void(const BatteryInfo&)> handler) {
                    return QObject::connect(&bms, &BmsModel::batteryInfoStream, receiver, std::move(handler));
                },
            .store = &store,
            .parser = nullptr,
        });
    }
    ~BatteryInfoWriteViewTest() override
    {
        // The page goes before the model it shows, and the model before the device model it writes
        // to. Polling is then stopped and waited out while the transport and the simulator, which
        // belong to the base class, still exist.
        view.reset();
        model.reset();
        stopAndWaitOut(bms);
        AppTheme::apply(AppTheme::lightTheme());
    }
    void open(int width = 1300, int height = 1500)
    {
        view = std::make_unique<BatteryInfoWriteView>(QStringLiteral("Battery Write"), *model);
        view->resize(width, height);
        view->show();
        // Keyboard focus exists only in an active window, and several tests ask which widget has
        // it.
        QApplication::setActiveWindow(view.get());
        settle();
    }
    // Waits for two things that need not come together, the serial number and the battery
    // information. Tests rely on both: the first identifies the device and the second prefills the
    // value inputs.
    void attach()
    {
        bms.init(&transport);
        ASSERT_TRUE(vc.clock.advanceUntil([&] { return !model->serial().isEmpty() && bms.currentBatteryInfo(); }));
        settle();
    }
    void settle(Millis d = Millis(50)) { vc.clock.advance(d); }
    // Each rule has one capture group, and what it captures becomes the field's value. Most take
    // everything up to the next semicolon, so "MFR:Maker;" gives "Maker"; the date rule takes
    // digits only.
    void rules()
    {
        model->setRule(F::bmsModel, QStringLiteral("BMS:([^;]+)"));
        model->setRule(F::manufacturer, QStringLiteral("MFR:([^;]+)"));
        model->setRule(F::batteryModel, QStringLiteral("MODEL:([^;]+)"));
        model->setRule(F::productionTime, QStringLiteral("DATE:(\\d+)"));
        model->setRule(F::productionLotNumber, QStringLiteral("LOT:([^;]+)"));
        model->setRule(F::batterySerial, QStringLiteral("SN:([^;]+)"));
    }
    // Enters a label as keystrokes ending in Return, which starts the parsing. The wait for the
    // model to be idle also covers the write that follows when automatic writing is on, so callers
    // can check the final result at once.
    void typeScan(const QString& text)
    {
        QTest::keyClicks(view->scanInput(), text);
        QTest::keyClick(view->scanInput(), Qt::Key_Return);
        ASSERT_TRUE(vc.clock.advanceUntil([&] { return !model->isBusy(); }));
        settle();
    }

    QTemporaryDir dir;
    QSettingsKeyValueStore store;
    NullBmsModelTelemetry telemetry;
    // Declared before the view model and the page because the view model's callbacks use it.
    BmsModel bms{&telemetry};
    std::unique_ptr<BatteryInfoWriteViewModel> model;
    std::unique_ptr<BatteryInfoWriteView> view;
};

// Has one part for each of the six rules, so a scan of it fills every field. The parts need not
// follow the order of the rules, since each pattern looks for its own prefix.
const QString kLabel = QStringLiteral("BMS:QV-B1;MFR:Maker;MODEL:M-1;DATE:20251101;LOT:L1;SN:S-0001");
} // namespace

TEST_F(BatteryInfoWriteViewTest, WithoutADeviceWritingIsOffButRulesAndScanningWork)
{
    open();
    EXPECT_FALSE(view->isShowingLoadingState());
    EXPECT_EQ(QApplication::focusWidget(), view->scanInput()) << "the scan input has the focus when the page opens";
    EXPECT_EQ(view->deviceSerial()->text(), "No BMS device is connected");
    EXPECT_FALSE(view->devicePill()->isVisible());
    EXPECT_FALSE(view->writeButton()->isEnabled());
    EXPECT_TRUE(view->scanInput()->isEnabled());
    EXPECT_FALSE(view->parseButton()->isEnabled()) << "nothing to parse yet";
    EXPECT_FALSE(view->rulesBody()->isVisible()) << "collapsed at first";
    QTest::mouseClick(view->rulesToggle(), Qt::LeftButton);
    EXPECT_TRUE(view->rulesBody()->isVisible());
    EXPECT_TRUE(view->ruleInput(F::batterySerial)->isVisible());
    EXPECT_TRUE(view->ruleInput(F::batterySerial)->isEnabled());
    EXPECT_EQ(view->statusText()->text(), "Waiting for a scan or manual input");
    EXPECT_EQ(view->historyEmpty()->text(), "No write results yet");

    rules();
    // The setting is changed by a task, so the clock has to run it to its end before the switch is
    // checked.
    vc.clock.run(model->setAutoWrite(true));
    settle();
    EXPECT_TRUE(view->autoWriteSwitch()->isChecked());
    // Focus is set explicitly after the work in the rules section, so the last check tells what
    // the failed write does to it.
    view->scanInput()->setFocus();
    typeScan(kLabel);
    EXPECT_EQ(view->valueInput(F::bmsModel)->text(), "QV-B1") << "parsed all the same";
    EXPECT_EQ(view->statusText()->text(), "No BMS device is connected");
    EXPECT_EQ(view->scanInput()->text(), kLabel) << "a failure leaves the text for inspection";
    EXPECT_EQ(QApplication::focusWidget(), view->scanInput());
}

TEST_F(BatteryInfoWriteViewTest, AScannedPackIsWrittenThenTheInputIsReadyForTheNext)
{
    open();
    attach();
    EXPECT_EQ(view->deviceSerial()->text(), "ZWB-1234");
    EXPECT_EQ(view->devicePill()->text(), "Extended battery information");
    EXPECT_EQ(view->shownValueFields().size(), 6);
    EXPECT_EQ(view->valueInput(F::manufacturer)->text(), "Quorvane-Energy") << "prefilled from the BMS";
    rules();
    vc.clock.run(model->setAutoWrite(true));
    view->scanInput()->setFocus();
    typeScan(kLabel);
    EXPECT_EQ(view->statusText()->text(), "Battery information was written and verified");
    EXPECT_EQ(view->scanInput()->text(), "") << "emptied for the next label";
    EXPECT_EQ(QApplication::focusWidget(), view->scanInput());
    // Read from the simulator itself, so the write is confirmed independently of what the page
    // reports.
    EXPECT_EQ(sim.state().batteryTexts.batterySerial, "S-0001");
    ASSERT_EQ(view->historyRows().size(), 1);
    EXPECT_EQ(view->historyRows()[0].title->text(), "ZWB-1234");
    EXPECT_EQ(view->historyRows()[0].subtitle->text(), kLabel);
    EXPECT_TRUE(view->historyRows()[0].succeeded);
    EXPECT_EQ(view->historyPill()->text(), "1");

    // The operator's own write of typed values: no scan text in the batch.
    QLineEdit* model1 = view->valueInput(F::bmsModel);
    // Emptied first, so that the typed text replaces the scanned "QV-B1" and is not added to it.
    model1->clear();
    QTest::keyClicks(model1, QStringLiteral("QV-B2"));
    view->scanInput()->clear();
    QTest::mouseClick(view->writeButton(), Qt::LeftButton);
    // The second history row is the sign that this write has finished, so the simulator is read
    // only after it.
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return view->historyRows().size() == 2; }));
    EXPECT_EQ(sim.state().batteryTexts.bmsModel, "QV-B2");
}

TEST_F(BatteryInfoWriteViewTest, ValueInputsDropWhatCannotBeWrittenAsTheUserTypes)
{
    struct Case {
        QString typed;
        int limit;
        QString kept;
    };
    // The order of cutting and filtering shows in the last row: the first 8 characters of "2025 11
    // 01 99" are "2025 11 " with its trailing space, and dropping the two spaces leaves "202511".
    // Filtering first would have kept "20251101".
    const Case cases[] = {
        {QStringLiteral("AB CD"), 24, QStringLiteral("ABCD")},
        {QString::fromUtf8("电池A,1"), 24, QStringLiteral("A1")},
        {QStringLiteral("a.b_c:d/e-f"), 24, QStringLiteral("a.b_c:d/e-f")},
        {QString(30, QLatin1Char('X')), 24, QString(24, QLatin1Char('X'))},
        {QStringLiteral("2025 11 01 99"), 8, QStringLiteral("202511")}, // cut first, then filtered
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        EXPECT_EQ(BatteryWriteValuesCard::restrictTyped(c.typed, c.limit), c.kept);
    }
    open();
    QLineEdit* date = view->valueInput(F::productionTime);
    // Typing differs from handing over the whole text, because each key is filtered as it arrives.
    // The space is gone before the next digit, so all eight digits of 20251101 fit; the X and the
    // 9 then come past the limit of 8.
    QTest::keyClicks(date, QStringLiteral("2025 1101X9"));
    EXPECT_EQ(date->text(), "20251101");
    // The model has to hold the filtered text too, since it is what gets written.
    EXPECT_EQ(model->valueFor(F::productionTime), "20251101");
    QLineEdit* serial = view->valueInput(F::bmsModel);
    serial->clear();
    // Thirty characters arrive in one change and are cut to 24. The key typed at the end
    // afterwards finds the field full, so the length stays at 24.
    serial->insert(QString(30, QLatin1Char('Z'))); // as a paste
    QTest::keyClick(serial, Qt::Key_End);
    QTest::keyClicks(serial, QStringLiteral("Q"));
    EXPECT_EQ(serial->text().size(), 24);
}

TEST_F(BatteryInfoWriteViewTest, WhileAWriteRunsEverythingIsDisabledAndTheProgressShows)
{
    open();
    attach();
    rules();
    // Automatic writing has not been turned on here, so the scan stops after parsing and the test
    // can start the write itself.
    ASSERT_TRUE(vc.clock.run(model->processScan(kLabel)));
    settle();
    EXPECT_EQ(view->statusText()->text(), "Data is ready");
    // The task is kept and not yet run to its end, so the page can be examined in the middle of
    // the write.
    auto writing = model->write();
    // Stops the clock at one exact point: the second of the six fields has been sent and is being
    // read back.
    ASSERT_TRUE(vc.clock.advanceUntil([&] {
        return model->progress() && model->progress()->index == 2 &&
            model->progress()->phase == BatteryInfoWritePhase::verifying;
    }));
    // The page normally refreshes in a later turn of the event loop. Advancing the clock for that
    // could carry the write past this phase, so the refresh is forced while time stands still.
    view->refreshNow();
    for (QWidget* w : std::initializer_list<QWidget*>{view->scanInput(), view->parseButton(), view->writeButton(),
                                                     view->clearRulesButton(), view->autoWriteSwitch(),
                                                     view->ruleInput(F::bmsModel), view->valueInput(F::bmsModel)})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_EQ(view->statusText()->text(), "Reading back and verifying");
    EXPECT_TRUE(view->statusBadge()->isSpinning());
    EXPECT_EQ(view->progressText()->text(), "Reading back and verifying: Battery Model (2/6)");
    ASSERT_TRUE(view->progressBar()->fraction());
    // One finished field, plus half for the second, which is written but not yet verified: 1.5 of
    // 6, or a quarter of the bar.
    EXPECT_DOUBLE_EQ(*view->progressBar()->fraction(), 1.5 / 6.0);
    // Runs the write to its end, which both confirms its success and leaves nothing in progress
    // when the fixture is torn down.
    EXPECT_TRUE(vc.clock.run(std::move(writing)));
    settle();
    EXPECT_FALSE(view->progressBar()->isVisible());
    EXPECT_TRUE(view->writeButton()->isEnabled());
}

TEST_F(BatteryInfoWriteViewTest, FailureTexts)
{
    // Both languages are created directly, so the texts are checked without opening a page or
    // changing the application's language.
    const AppLocalizationsEn en;
    const AppLocalizationsZh zh;
    struct Case {
        const char* code;
        const char* message;
        const char* english;
        const char* chinese;
    };
    // The message "x" is a marker: a known code has to give its own text, and an "x" in the result
    // would show that the message was used instead. A read-back code passes its message through,
    // and an unknown code with an empty message falls back to the general failure text.
    const Case cases[] = {
        {"batteryInfo.scan.parse", "One or more scan rules failed", "A scan parsing rule failed", "扫码规则解析失败"},
        {"batteryInfo.input.invalid", "x", "A value contains unsupported characters or exceeds its byte limit",
         "含有不支持的字符或超过字节限制"},
        {"batteryInfo.device.notConnected", "x", "No BMS device is connected", "尚未连接 BMS 设备"},
        {"batteryInfo.write.duplicate", "x", "The same scan was already written to the current device",
         "当前设备已写入过相同扫码内容"},
        {"batteryInfo.device.changed", "x", "The connected device changed during the write", "写入过程中连接设备已变更"},
        // The task's own failure: its English message in both languages.
        {"batteryInfo.verify.batteryModel", "Read-back mismatch for batteryModel", "Read-back mismatch for batteryModel",
         "Read-back mismatch for batteryModel"},
        {"unexpected", "", "Battery information write failed", "电池信息写入失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::optional<QString> code = QString::fromLatin1(c.code);
        // Holds a value even for the last row, where it is an empty string, so that row tests an
        // empty message and not an absent one.
        const std::optional<QString> message = QString::fromUtf8(c.message);
        EXPECT_EQ(BatteryInfoWriteTexts::failureText(code, message, en), QString::fromUtf8(c.english));
        EXPECT_EQ(BatteryInfoWriteTexts::failureText(code, message, zh), QString::fromUtf8(c.chinese));
    }
}

TEST_F(BatteryInfoWriteViewTest, RendersInBothThemes)
{
    const std::pair<const char*, const AppThemeData*> themes[] = {{"light", &AppTheme::lightTheme()},
                                                                  {"dark", &AppTheme::darkTheme()}};
    const QString out = TestPaths::build("/artifacts");
    QDir().mkpath(out);
    // Tall enough to fit the opened rules section and the history in the pictures.
    open(1300, 1700);
    attach();
    rules();
    vc.clock.run(model->setAutoWrite(true));
    view->scanInput()->setFocus();
    // A good scan comes first, so the pictures also contain a history row and filled values.
    typeScan(kLabel);
    QTest::mouseClick(view->rulesToggle(), Qt::LeftButton);
    // The BMS value contains a space, which cannot be written, and four of the six rules find no
    // part of their own in this text. The scan therefore has to fail and put error texts on the
    // page.
    view->scanInput()->setText(QStringLiteral("BMS:bad value;SN:\"quoted\\\""));
    QTest::keyClick(view->scanInput(), Qt::Key_Return);
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return !model->isBusy(); }));
    settle();
    // The headline, then which rule failed and why.
    ASSERT_FALSE(model->errors().empty());
    // The expected text is built from the first error the model holds, so the test does not depend
    // on which field comes first.
    const auto& [failedField, failure] = *model->errors().begin();
    EXPECT_EQ(view->statusText()->text(),
              QStringLiteral("A scan parsing rule failed\nRule of %1: %2")
                  .arg(BatteryInfoWriteTexts::fieldLabel(failedField, AppLocalizations::current()), failure));
    EXPECT_FALSE(view->valueError(F::bmsModel)->text().isEmpty());
    // Unlike the information page's test, the same page stays open through both themes, so this
    // also exercises restyling a page that already shows data and errors.
    for (const auto& [name, theme] : themes) {
        AppTheme::apply(*theme);
        settle();
        view->refreshNow();
        const QImage image = view->grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QStringLiteral("%1/battery-write-%2.png").arg(out, QString::fromLatin1(name))));
    }
}
