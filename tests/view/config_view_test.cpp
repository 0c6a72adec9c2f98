// The configuration page on a real device model and the simulated BMS (loopback, virtual
// time), with a limit file of the test's own so each card kind and bound case is present.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "support/work_teardown.h"
#include "fakes/grantable_permissions.h"
#include "fakes/null_bms_model_telemetry.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/config_limit_file_model.h"
#include "sim_standard_handlers.h"
#include "support/sim_fixture.h"
#include "tools/crc.h"
#include "view/pages/config/config_item_grid.h"
#include "view/pages/config/config_item_widget.h"
#include "view/app_theme.h"
#include "view/color_contrast.h"
#include "view/widgets/app_elided_button.h"
#include "support/sync_await.h"
#include "view/pages/config_view.h"
#include "view/widgets/app_elided_label.h"
#include "model/cloud_config/cloud_config_service.h"
#include "view_model/cloud_config_view_model.h"
#include "view_model/config_view_model.h"
#include "support/test_paths.h"
#include "support/qstring_printer.h"

namespace {
// Items: 0 mV 3000..4200; 1 tenths 0..1000 shown 0..100; 2 a conversion that turns the
// bounds round (every value is an error); 3 a switch; 4 a type we cannot edit; then
// enough plain items that a small window does not show them all.
QByteArray limitFile()
{
    // The order of these elements is the index that card() and item() take. The third one turns
    // its bounds round: raw 0 shows as 100 - 0*2 = 100 and raw 100 as 100 - 100*2 = -100, so a
    // value would have to be at least 100 and at most -100.
    QByteArray items =
        "<a><name>过压</name><english_name>Overvoltage</english_name><byte_number>2</byte_number><type>line_edit</type>"
        "<min>3000</min><max>4200</max><unit>mV</unit></a>"
        "<b><name>比例</name><english_name>Ratio</english_name><byte_number>2</byte_number><type>line_edit</type>"
        "<min>0</min><max>1000</max><num_to_display>num/10</num_to_display><display_to_num>num*10</display_to_num></b>"
        "<c><name>反向</name><english_name>Reversed</english_name><byte_number>1</byte_number><type>line_edit</type>"
        "<min>0</min><max>100</max><num_to_display>100-num*2</num_to_display><display_to_num>(100-num)/2</display_to_num></c>"
        "<d><name>开关</name><english_name>Switch</english_name><byte_number>1</byte_number><type>combo_box</type>"
        "<items><x><name>Off</name><value>0</value></x><y><name>On</name><value>1</value></y></items></d>"
        "<e><name>未知</name><byte_number>1</byte_number><type>slider</type></e>";
    // Adds f0 to f39 as items 5 to 44, which makes 45 in all. arg() fills both the tag and the
    // name, since it replaces each %1 in the text.
    for (int i = 0; i < 40; ++i)
        items += QStringLiteral("<f%1><name>项%1</name><byte_number>1</byte_number><type>line_edit</type><max>200</max></f%1>")
                     .arg(i)
                     .toUtf8();
    return "<limits><sys_config><start_address>0x300</start_address><endian>BIG_ENDIAN</endian></sys_config>"
           "<config_map>" + items + "</config_map></limits>";
}

// Holds the page, its model and the simulated device, but leaves making the view to the tests,
// because they need different widths and one has to look at it before the device answers.
class ConfigViewTest : public SimFixture {
protected:
    // The members are already built when this body runs, so the limit file is in place before a
    // test starts the BMS, not before the model exists.
    ConfigViewTest()
    {
        // QFile creates no directories, so the folder has to exist before the file is opened.
        QDir(assets.path()).mkpath(QStringLiteral("config_limit"));
        QFile file(QDir(assets.path()).filePath(ConfigLimitFileModel::assetPath(3)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(limitFile());
        file.close();
        // The variable holds for the whole process, so the destructor takes it away again before
        // the next test starts.
        qputenv("QUORVANE_ASSET_DIR", assets.path().toUtf8());
        installStandardHandlers(sim);
        bms.setConsentGate([] { return true; });
        // A starting grant for the local actions without a cloud feature. A later grant() replaces
        // this set and does not add to it.
        permissions.grant({QStringLiteral("config.read"), QStringLiteral("config.write"), QStringLiteral("config.import"),
                           QStringLiteral("config.export")});
    }
    // The order matters: the view refers to the model and the permissions, and the model to the
    // BMS, so they are ended from the outside in. Events still queued are then drained while the
    // members they may refer to exist.
    ~ConfigViewTest() override
    {
        view.reset();
        model.dispose();
        stopAndWaitOut(bms);
        VirtualClock::drainEvents();
        qunsetenv("QUORVANE_ASSET_DIR");
    }
    // Shows the page first and starts the BMS after it, then waits in virtual time, at most 10
    // seconds. A failed wait returns from this function alone, and the calling test goes on.
    void open(int width, int height = 800)
    {
        view = std::make_unique<ConfigView>(QStringLiteral("Config"), model, permissions);
        view->resize(width, height);
        view->show();
        bms.init(&transport);
        // Both conditions are needed: the model may have its description before the view has
        // changed from the loading state to the cards.
        ASSERT_TRUE(vc.clock.advanceUntil([&] { return model.loaded() && !view->isShowingLoadingState(); }, Millis(10000)));
        settle();
    }
    // Gives deferred updates 30 virtual ms to reach the widgets. The CRC label takes longer, so
    // its test advances the clock further.
    void settle() { vc.clock.advance(Millis(30)); }
    // The tests ask for the first five cards at most, as those far down the grid may not have been
    // made.
    ConfigItemWidget* card(int index) const { return view->grid()->card(index); }
    // Sends real key events, so the field's filter sees one character at a time as it would from a
    // user. The old text is selected first, so the keys replace it. Empty keys mean clearing the
    // field: keyClicks would send nothing then, so Backspace deletes the selection.
    void type(int index, const QString& keys)
    {
        QLineEdit* edit = card(index)->lineEdit();
        edit->setFocus();
        edit->selectAll();
        if (keys.isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(edit, keys);
        settle();
    }
    // The model's side of a card. Its data is the number as shown, not the raw one: typing 100
    // into the item shown in tenths gives 100 here, not 1000.
    const ConfigItem& item(int index) const { return model.configuration().configList[std::size_t(index)]; }

    // Declaration order is a rule here: bms takes the address of telemetry, and model takes a
    // reference to bms, so each has to be built before the one that uses it and destroyed after
    // it.
    QTemporaryDir assets;
    NullBmsModelTelemetry telemetry;
    BmsModel bms{&telemetry};
    ConfigViewModel model{bms, ConfigLimitFileModel::instance()};
    GrantablePermissions permissions;
    std::unique_ptr<ConfigView> view;
};
} // namespace

TEST_F(ConfigViewTest, LoadingUntilADescriptionThenTheCardsWithoutValues)
{
    // open() would start the BMS at once, so the view is made by hand to check the loading state
    // while no device has answered.
    view = std::make_unique<ConfigView>(QStringLiteral("Config"), model, permissions);
    view->resize(1300, 800);
    view->show();
    settle();
    EXPECT_TRUE(view->isShowingLoadingState());
    bms.init(&transport);
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return !view->isShowingLoadingState(); }, Millis(10000)));
    settle();
    // Items without a value count as zero bytes, so the CRC before a read is that of
    // configByteCount zeros.
    EXPECT_EQ(view->crcValue()->text(),
              ConfigView::crcText(CRC::crc32(Bytes(std::size_t(model.configuration().configByteCount), 0))));
    // The text is padded to eight hex digits, so short values keep the same length.
    EXPECT_EQ(ConfigView::crcText(0xABCD), QStringLiteral("0x0000ABCD"));
    EXPECT_EQ(card(0)->title()->text(), QStringLiteral("Overvoltage"));
    // The range text leaves out the unit, though this item has mV.
    EXPECT_EQ(card(0)->title()->toolTip(), QStringLiteral("3000 – 4200"));
    EXPECT_EQ(card(0)->lineEdit()->placeholderText(), QStringLiteral("3000 – 4200"));
    EXPECT_EQ(card(0)->lineEdit()->text(), QString());
    EXPECT_EQ(card(4)->title()->text(), QStringLiteral("未知")) << "no English name: the name";
    EXPECT_FALSE(card(4)->lineEdit() || card(4)->comboBox()) << "an item of unknown type shows Error";
    EXPECT_TRUE(view->readButton()->isEnabled());
    EXPECT_TRUE(view->loadButton()->isEnabled());
}

TEST_F(ConfigViewTest, TypingKeepsOnlyASignedNumberAndMarksValuesOutsideTheBounds)
{
    open(1300);
    // shown is the text left in the field after filtering, value what the model then holds, with
    // nullopt for no number, and error what both the model and the card must report.
    struct Case {
        int index;
        const char* keys;
        const char* shown;
        std::optional<qint64> value;
        bool error;
    };
    // The cases run in order on the same cards, each typed over the one before. For item 1 the raw
    // maximum 1000 becomes 1000/10 = 100. The fifteen digits are cut to their first eleven,
    // 12345678901, which no longer fits 32 bits, hence qint64. For item 2, 50 is below the lower
    // bound 100, and 100 is above the upper bound -100.
    const Case cases[] = {
        {0, "12a", "12", 12, true},        // below 3000
        {0, "-", "-", std::nullopt, true}, // a lone minus sign: no value
        {0, "", "", std::nullopt, true},
        {0, "3000", "3000", 3000, false},  // each bound is valid
        {0, "4200", "4200", 4200, false},
        {0, "4201", "4201", 4201, true},
        {0, "2999", "2999", 2999, true},
        {0, "36x50", "3650", 3650, false}, // the letter is dropped as it is typed
        {0, "123456789012345", "12345678901", 12345678901LL, true}, // at most 11 characters
        {1, "100", "100", 100, false},     // shown in tenths: 0 to 100
        {1, "101", "101", 101, true},
        {1, "-1", "-1", -1, true},
        {2, "50", "50", 50, true},         // bounds turned round by the conversion: always an error
        {2, "100", "100", 100, true},
    };
    for (const Case& c : cases) {
        type(c.index, QString::fromLatin1(c.keys));
        EXPECT_EQ(card(c.index)->lineEdit()->text(), QString::fromLatin1(c.shown)) << c.keys;
        EXPECT_EQ(item(c.index).data, c.value) << c.keys;
        EXPECT_EQ(item(c.index).hasError, c.error) << c.keys;
        EXPECT_EQ(card(c.index)->showsError(), c.error) << c.keys;
        // The range stays in sight below a value outside it (the placeholder went with the typing).
        ASSERT_TRUE(card(c.index)->rangeHint()) << c.keys;
        // isVisible() is true only if the parents are shown too, so this relies on open() having
        // shown the view.
        EXPECT_EQ(card(c.index)->rangeHint()->isVisible(), c.error) << c.keys;
    }
    EXPECT_EQ(card(0)->rangeHint()->text(), QStringLiteral("Allowed: 3000 – 4200"));
    // Leaves an error on the card so that the pictures show the marked field with its hint.
    type(0, QStringLiteral("5000"));
    for (const auto& [theme, name] : {std::pair{&AppTheme::lightTheme(), "light"}, std::pair{&AppTheme::darkTheme(), "dark"}}) {
        AppTheme::apply(*theme);
        QDir().mkpath(TestPaths::build("/artifacts"));
        view->grab().save(TestPaths::build("/artifacts/config-out-of-range-%1.png").arg(QLatin1String(name)));
    }
    // The theme belongs to the application, not to this view, so the light one is put back for the
    // tests that follow.
    AppTheme::apply(AppTheme::lightTheme());
}

TEST_F(ConfigViewTest, CombosShowTheMatchingLabelAndValuesFromOutsideReplaceTheText)
{
    open(1300);
    QComboBox* combo = card(3)->comboBox();
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->count(), 2);
    // The keys are item indexes. Item 3 gets 5, but its labels stand for 0 and 1, so the combo has
    // nothing to select.
    model.applyValues({{3, 5}, {0, 3650}, {1, 40}});
    settle();
    EXPECT_EQ(combo->currentIndex(), -1) << "no label matches: empty, and not an error";
    EXPECT_FALSE(item(3).hasError);
    EXPECT_EQ(card(0)->lineEdit()->text(), QStringLiteral("3650"));
    // The cursor stands behind the last of the four digits, so typing goes on at the end.
    EXPECT_EQ(card(0)->lineEdit()->cursorPosition(), 4);
    EXPECT_EQ(card(1)->lineEdit()->text(), QStringLiteral("40"));
    combo->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated, which Qt keeps for a choice made by the user, so
    // the test emits it itself.
    Q_EMIT combo->activated(1);
    settle();
    EXPECT_EQ(item(3).data, 1);
    // A CRC follows the edits once they stop.
    const QString before = view->crcValue()->text();
    type(0, QStringLiteral("3700"));
    // Together with the 30 ms in type() this makes 280 virtual ms without an edit, enough for the
    // delayed CRC.
    vc.clock.advance(Millis(250));
    EXPECT_NE(view->crcValue()->text(), before);
    EXPECT_EQ(view->crcValue()->text(), ConfigView::crcText(CRC::crc32(ConfigViewModel::packImage(model.configuration()))));
}

TEST_F(ConfigViewTest, PermissionsDecideTheButtonsAndWhetherCardsCanBeEdited)
{
    open(1300);
    // Reading and loading without writing or saving: each button follows its own feature, while
    // editing the cards needs config.write.
    permissions.grant({QStringLiteral("config.read"), QStringLiteral("config.import")});
    settle();
    EXPECT_FALSE(view->readButton()->isHidden());
    EXPECT_TRUE(view->writeButton()->isHidden());
    EXPECT_TRUE(view->saveButton()->isHidden());
    EXPECT_TRUE(card(0)->isReadOnly()) << "without configWrite every card is read-only";
    EXPECT_TRUE(card(0)->lineEdit()->isReadOnly());
    EXPECT_FALSE(card(3)->comboBox()->isEnabled());
    // This replaces the grant, so config.read is gone and the read button hides as well.
    permissions.grant({QStringLiteral("config.export")});
    settle();
    EXPECT_TRUE(view->readButton()->isHidden());
    EXPECT_TRUE(view->writeButton()->isHidden());
}

TEST_F(ConfigViewTest, GridColumnsCardHeightsAndCardsMadeOnlyInView)
{
    struct Case {
        int width;
        int columns;
        int height;
        int gap;
    };
    // One width for each column count. The single column has taller cards and a smaller gap than
    // the other two layouts.
    for (const Case& c : {Case{600, 1, 116, 10}, Case{900, 2, 108, 14}, Case{1300, 3, 108, 14}}) {
        // The view goes before the BMS is stopped, and open() then starts both again, so each
        // width is laid out from the beginning.
        view.reset();
        bms.deinit();
        open(c.width, 600);
        EXPECT_EQ(view->grid()->columns(), c.columns) << c.width;
        EXPECT_EQ(card(0)->height(), c.height) << c.width;
        // In one column the second card starts 116 + 10 = 126 pixels below the first; with two or
        // three columns they share a row, so the difference is 0.
        EXPECT_EQ(card(1)->geometry().top() - card(0)->geometry().top(), c.columns == 1 ? c.height + c.gap : 0);
        EXPECT_LT(view->grid()->createdCards(), int(model.configuration().configList.size()))
            << "cards far below the window are not made yet";
    }
}

TEST_F(ConfigViewTest, BusyMakesCardsReadOnlyAndDisablesTheActions)
{
    open(1300);
    // Sets the lock a cloud transfer would hold, without running one.
    model.setCloudBusy(true);
    settle();
    EXPECT_TRUE(card(0)->isReadOnly());
    EXPECT_FALSE(view->readButton()->isEnabled());
    EXPECT_FALSE(view->writeButton()->isEnabled());
    EXPECT_FALSE(view->loadButton()->isEnabled());
    EXPECT_FALSE(view->saveButton()->isEnabled());
    model.setCloudBusy(false);
    settle();
    EXPECT_FALSE(card(0)->isReadOnly());
    EXPECT_TRUE(view->loadButton()->isEnabled());
}

TEST_F(ConfigViewTest, CloudActionsAndTheStatusLineFollowTheGrantTheServiceAndTheDevice)
{
    // Nothing is asked of the service here: an address that is never reached.
    const auto cloudFor = [this](const char* url) {
        // The callbacks tie the cloud model to the fixture's own page model, BMS and permissions,
        // so a lock or value set on one side is seen on the other. They capture the fixture, so
        // the result must not outlive it.
        return std::make_unique<CloudConfigViewModel>(CloudConfigViewModel::Dependencies{
            .applyValues = [this](const std::map<int, qint64>& v) { model.applyValues(v); },
            .configBusy = [this] { return model.busy(); },
            .currentConfig = [this]() -> const BmsConfig& { return model.configuration(); },
            .deviceContext = [this] { return bms.configContext(); },
            .setCloudBusy = [this](bool on) { model.setCloudBusy(on); },
            .permissions = &permissions,
            .service = std::make_unique<CloudConfigService>(CloudConfigService::Dependencies{
                .baseUrl = QString::fromLatin1(url), .jwt = {}, .http = nullptr,
                .requestLimit = CloudConfigService::kRequestLimit}),
        });
    };
    const QStringList local = {QStringLiteral("config.read"), QStringLiteral("config.write")};
    const QString unconfigured = QStringLiteral("The cloud configuration service URL has not been configured");
    const QString waiting = QStringLiteral("Connect to a responding BMS and wait for its identity to be read");
    // Gives an empty string both when the label does not exist and when it is hidden, so a test
    // can compare one text for either case.
    auto status = [this]() -> QString {
        auto* line = view->findChild<QLabel*>(QStringLiteral("configCloudStatus"));
        return line && !line->isHidden() ? line->text() : QString();
    };

    // A plain http address counts as not configured, which gives the status text expected below;
    // the https one further down is accepted.
    auto unreachable = cloudFor("http://configs.example.com");
    open(1300);
    // The view gets a bare pointer and the test keeps ownership, so the cloud model has to live as
    // long as the view uses it.
    view->setCloudConfig(unreachable.get());
    settle();
    EXPECT_TRUE(view->cloudUploadButton()->isHidden());
    EXPECT_TRUE(view->cloudBrowseButton()->isHidden());
    EXPECT_EQ(status(), QString()) << "no cloud feature: no cloud line";

    // The local features are listed again because a grant replaces the earlier one. From here the
    // buttons show, but stay disabled for want of a usable service.
    permissions.grant(local + QStringList{QStringLiteral("config.cloud.upload"), QStringLiteral("config.cloud.browse")},
                      QStringLiteral("u1"));
    settle();
    EXPECT_FALSE(view->cloudUploadButton()->isHidden());
    EXPECT_FALSE(view->cloudUploadButton()->isEnabled());
    EXPECT_FALSE(view->cloudBrowseButton()->isEnabled());
    EXPECT_EQ(status(), unconfigured);

    auto cloud = cloudFor("https://configs.example.com");
    view->setCloudConfig(cloud.get());
    ASSERT_TRUE(vc.clock.advanceUntil([&] { return cloud->deviceReady(); }, Millis(10000)));
    vc.clock.advance(Millis(1100)); // the once-a-second availability check tells the screen
    settle();
    EXPECT_EQ(status(), QString());
    EXPECT_TRUE(view->cloudUploadButton()->isEnabled());
    EXPECT_TRUE(view->cloudBrowseButton()->isEnabled());

    // While the screen holds the cloud lock its own transfers wait, and so does the upload.
    model.setCloudBusy(true);
    settle();
    EXPECT_FALSE(view->cloudUploadButton()->isEnabled());
    EXPECT_FALSE(view->readButton()->isEnabled());
    model.setCloudBusy(false);

    bms.deinit();
    // Losing the device is noticed by the same once-a-second check, so the clock moves a little
    // more than a second.
    vc.clock.advance(Millis(1100));
    settle();
    EXPECT_EQ(status(), waiting);
    EXPECT_FALSE(view->cloudBrowseButton()->isEnabled()) << "without a device only administrators browse";
    permissions.grant(local + QStringList{QStringLiteral("config.cloud.browse"), QStringLiteral("access.manage")},
                      QStringLiteral("u1"));
    settle();
    EXPECT_TRUE(view->cloudBrowseButton()->isEnabled());
    EXPECT_FALSE(view->cloudUploadButton()->isHidden()) << "management grants every cloud feature";
    EXPECT_FALSE(view->cloudUploadButton()->isEnabled()) << "but an upload needs the device";
    // The cloud models are locals and would be destroyed before the fixture's view, which still
    // points to one of them, so the view goes first.
    view.reset();
}

// The narrow layout puts two buttons a row, each half the card: a label longer than its
// half shortens, whole in its tooltip, and the page fits the width it has; drawn in the
// filled button's own label colour, which reads on its fill.
TEST_F(ConfigViewTest, NarrowButtonsShortenTheirLabelsWithTheWholeInTheTooltipAndThePageFits)
{
    AppTheme::apply(AppTheme::lightTheme());
    open(360);
    // The cast reaches isElided() and shownText(), and fails the test if the page uses another
    // kind of button.
    auto* write = qobject_cast<AppElidedButton*>(view->writeButton());
    ASSERT_TRUE(write);
    // Waits in real time, up to 5 seconds, until the layout has made the button narrower than its
    // whole label needs; before that there would be nothing to shorten.
    ASSERT_TRUE(processEventsUntil([&] { return write->width() > 0 && write->width() < write->sizeHint().width(); },
                                   QDeadlineTimer(5000)))
        << write->width() << " of " << write->sizeHint().width();
    EXPECT_TRUE(write->isElided());
    EXPECT_EQ(write->text(), QStringLiteral("Write BMS configuration"));
    EXPECT_EQ(write->toolTip(), write->text());
    // text() keeps the whole label, while shownText() is what is drawn, ending in the ellipsis
    // character 0x2026.
    EXPECT_TRUE(write->shownText().endsWith(QChar(0x2026))) << write->shownText().toStdString();
    // A larger minimum would force the window wider than the 360 pixels asked for.
    EXPECT_LE(view->minimumSizeHint().width(), 360);
    auto* load = qobject_cast<AppElidedButton*>(view->loadButton());
    ASSERT_TRUE(load);
    EXPECT_FALSE(load->isElided());
    EXPECT_TRUE(load->toolTip().isEmpty()) << "a whole label needs no tooltip";

    const QImage image = write->grab().toImage();
    std::map<QRgb, int> counts;
    // Counts colours in the middle band, from 30 to 70 percent of the height and 6 pixels in from
    // each side, to keep the edges out. At a height of 40 these are rows 12 to 27. Alpha is set to
    // full so that equal colours count as one.
    for (int y = image.height() * 3 / 10; y < image.height() * 7 / 10; ++y)
        for (int x = 6; x < image.width() - 6; ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    // The fill covers more of the band than the letters do, so the most frequent colour is taken
    // as the fill.
    const QColor fill(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->first);
    // Smoothed letter edges blend into the fill and have less contrast, so the highest ratio found
    // stands for the label colour. It starts at 1, the ratio of a colour to itself.
    double best = 1;
    for (const auto& [pixel, count] : counts)
        best = std::max(best, ColorContrast::ratio(QColor(pixel), fill));
    EXPECT_GE(best, ColorContrast::kNormalText) << fill.name().toStdString();
}
