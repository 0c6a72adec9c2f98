// The battery information page on its real model, fed as the device model would.
#include <gtest/gtest.h>

#include <QDir>
#include <QGridLayout>

#include "generated/app_localizations.h"
#include "support/virtual_clock.h"
#include "view/app_theme.h"
#include "view/pages/battery_info/battery_info_tile.h"
#include "view/pages/battery_info_view.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_pill.h"
#include "view/widgets/app_section_header.h"
#include "view_model/battery_info_view_model.h"
#include "support/test_paths.h"
#include "support/qstring_printer.h"

namespace {
// The hardware name and version are separate fields here, and the page joins them: "ZW16S" and
// "1.2" become "ZW16S V1.2".
DynamicData sample()
{
    DynamicData d;
    d.serial = QStringLiteral("ZWB-1234");
    d.version.hardwareName = QStringLiteral("ZW16S");
    d.version.hardwareVersion = QStringLiteral("1.2");
    d.version.softwareName = QStringLiteral("ZW-BMS");
    d.version.firmwareVersion = QStringLiteral("3.5");
    d.baseInfo.sohPercent = 97;
    d.baseInfo.cycleCount = 132;
    d.baseInfo.totalDischargeEnergyWh = 681000;
    return d;
}

BatteryInfo info()
{
    BatteryInfo i;
    i.bmsModel = QStringLiteral("ZW-BMS-16S");
    // The tags and the ampersand are deliberate: a label that detected rich text would swallow the
    // tags, and the page has to show them literally.
    i.manufacturer = QStringLiteral("<b>Quorvane</b> Energy & Co");
    i.batteryModel = QStringLiteral("QV-48V100AH");
    i.batteryPackInfo.cellModel = QStringLiteral("LFP-3.2V-100Ah");
    return i;
}

// The model is given no streams, only a way to read the current battery information. Tests
// therefore push data by calling its listener methods themselves. The page is declared after the
// model, which it refers to, and so is destroyed before it.
class BatteryInfoViewTest : public ::testing::Test {
protected:
    // The theme belongs to the whole application, so it is set here for a known start and again in
    // the destructor, after a test that may have ended in dark.
    BatteryInfoViewTest() { AppTheme::apply(AppTheme::lightTheme()); }
    ~BatteryInfoViewTest() override
    {
        view.reset();
        AppTheme::apply(AppTheme::lightTheme());
    }
    // The page's and its model's deferred work (its start, the refresh each notification
    // asks for) runs at the next turns of the event loop; virtual timers due now run too.
    void settle() { vc.clock.advance(Millis(0)); }
    // Can be called repeatedly in one test: the new page is built on the same model, then replaces
    // the old one. The final refresh brings the tiles up to date without waiting for a
    // notification.
    void open(int width, int height = 900)
    {
        view = std::make_unique<BatteryInfoView>(QStringLiteral("Battery Information"), model);
        view->resize(width, height);
        view->show();
        settle();
        view->refreshNow();
    }

    ScopedVirtualClock vc;
    // Read through the lambda at the time of the call, so a test that wants initial battery
    // information sets it before open().
    std::optional<BatteryInfo> held;
    BatteryInfoViewModel model{{.dynamicData = {}, .batteryInfo = {}, .currentBatteryInfo = [this] { return held; }}};
    std::unique_ptr<BatteryInfoView> view;
};
} // namespace

TEST_F(BatteryInfoViewTest, LoadingUntilTheModelHasItsCatalogueThenDashesAndFullCounts)
{
    // Built by hand instead of with open(), because the loading state can be observed only before
    // the event loop has run.
    view = std::make_unique<BatteryInfoView>(QStringLiteral("Battery Information"), model);
    view->resize(1300, 900);
    EXPECT_TRUE(view->isShowingLoadingState());
    view->show();
    settle();
    ASSERT_TRUE(model.hasCatalogue()) << "the page initialises its model after its first frame";
    EXPECT_FALSE(view->isShowingLoadingState());
    // The counts are complete although no data has arrived: a missing value leaves its tile in
    // place with a dash.
    EXPECT_EQ(view->countPill(BatteryInfoSection::deviceAndIdentity)->text(), "8");
    EXPECT_EQ(view->countPill(BatteryInfoSection::usageAndHealth)->text(), "12");
    EXPECT_EQ(view->countPill(BatteryInfoSection::packSpecifications)->text(), "11");
    EXPECT_EQ(view->sectionHeader(BatteryInfoSection::usageAndHealth)->titleLabel()->text(), "Usage & Health");
    for (const BatteryInfoTile* tile : view->tiles(BatteryInfoSection::usageAndHealth))
        EXPECT_EQ(tile->value(), "-");
    EXPECT_EQ(view->tiles(BatteryInfoSection::usageAndHealth).first()->accessibleName(), "SOH: -");
}

TEST_F(BatteryInfoViewTest, TilesFollowTheDataAndShowDeviceTextsAsPlainText)
{
    held = info();
    open(1300);
    // Usage figures come in by this call, while the battery information was taken from the held
    // value when the page started.
    model.dynamicDataOnListen(sample());
    settle();
    EXPECT_EQ(view->valueOf(BatteryInfoSection::deviceAndIdentity, QStringLiteral("BMS Hardware Version")), "ZW16S V1.2");
    EXPECT_EQ(view->valueOf(BatteryInfoSection::deviceAndIdentity, QStringLiteral("Battery Manufacturer")),
              "<b>Quorvane</b> Energy & Co");
    EXPECT_EQ(view->valueOf(BatteryInfoSection::usageAndHealth, QStringLiteral("Cycle Count")), "132");
    EXPECT_EQ(view->valueOf(BatteryInfoSection::packSpecifications, QStringLiteral("Cell Model")), "LFP-3.2V-100Ah");
    EXPECT_EQ(view->tiles(BatteryInfoSection::usageAndHealth)[0]->accessibleName(), "SOH: 97%");

    // Covers the second way battery information arrives, a later push. It differs from the held
    // one only in the model number, so "NEXT" can have come from nowhere else.
    BatteryInfo next = info();
    next.bmsModel = QStringLiteral("NEXT");
    model.batteryInfoDataOnListen(next);
    settle();
    EXPECT_EQ(view->valueOf(BatteryInfoSection::deviceAndIdentity, QStringLiteral("BMS Model Number")), "NEXT");
}

TEST_F(BatteryInfoViewTest, TileFormsByWidthClass)
{
    struct Case {
        int width;
        BatteryInfoTile::Form form;
        int columns;
        int height; // grid tiles only
    };
    // The three widths fall in different layout classes: one column of wide tiles at 600, two grid
    // columns at 900 and three at 1300.
    const Case cases[] = {{600, BatteryInfoTile::Form::wide, 1, 0},
                          {900, BatteryInfoTile::Form::grid, 2, 84},
                          {1300, BatteryInfoTile::Form::grid, 3, 78}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        open(c.width);
        const auto tiles = view->tiles(BatteryInfoSection::packSpecifications);
        ASSERT_EQ(tiles.size(), 11);
        EXPECT_EQ(tiles[0]->form(), c.form);
        // A height of 0 in the table means that it is not checked, which is the case for the wide
        // form.
        if (c.height)
            EXPECT_EQ(tiles[0]->height(), c.height);
        // The second tile sits beside the first in a grid, below it in a column.
        EXPECT_EQ(tiles[1]->y() == tiles[0]->y(), c.columns > 1);
        // Sharing the first row with the second tile only proves two columns, so the third tile is
        // needed to prove three.
        if (c.columns == 3)
            EXPECT_EQ(tiles[2]->y(), tiles[0]->y());
    }
}

TEST_F(BatteryInfoViewTest, RendersInBothThemes)
{
    held = info();
    const std::pair<const char*, const AppThemeData*> themes[] = {{"light", &AppTheme::lightTheme()},
                                                                  {"dark", &AppTheme::darkTheme()}};
    const QString dir = TestPaths::build("/artifacts");
    QDir().mkpath(dir);
    for (const auto& [name, theme] : themes) {
        // Applied before open(), so each page is built under the theme it is pictured in.
        AppTheme::apply(*theme);
        for (int width : {600, 1300}) {
            open(width, 1400);
            model.dynamicDataOnListen(sample());
            settle();
            view->refreshNow();
            const QImage image = view->grab().toImage();
            ASSERT_FALSE(image.isNull());
            // A cheap proof that something was drawn: a blank picture would have the same colour
            // in the corner as at the middle of the width, 150 pixels down.
            EXPECT_NE(image.pixelColor(2, 2), image.pixelColor(width / 2, 150));
            // Theme and width are both in the name, so the four pictures do not overwrite each
            // other, as in battery-info-dark-600.png.
            EXPECT_TRUE(image.save(QStringLiteral("%1/battery-info-%2-%3.png").arg(dir, QString::fromLatin1(name)).arg(width)));
        }
    }
}
