// A pack's camera scan through the real scan page, scan model and decoder; only the frames
// are fake: a camera that films a generated barcode label.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include "fakes/fake_camera_platform.h"
#include "model/barcode_scan/still_image_camera_platform.h"
#include "support/barcode_pictures.h"
#include "support/sync_await.h"
#include "view/pages/raw_barcode_scanner_view.h"
#include "view/pages/script/pack_camera_scanner.h"

namespace {
CameraFrame labelFrame(const std::string& text, ZXing::BarcodeFormat format)
{
    return grayFrame(barcodePicture(text, format, format == ZXing::BarcodeFormat::Code128 ? 320 : 240));
}

class PackCameraScannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CameraPlatform::setInstance(&camera);
        window.resize(800, 600);
        window.show();
    }
    void TearDown() override { CameraPlatform::setInstance(nullptr); }
    bool streaming() const { return camera.streaming(); }

    RawBarcodeScannerView* scanPage() const { return window.findChild<RawBarcodeScannerView*>(); }

    FakeCameraPlatform camera;
    QWidget window;
    PackCameraScanner scanner;
    PackRequestContext context{QStringLiteral("session-1")};
};

TEST_F(PackCameraScannerTest, GivesTheFirstDecodedCodeAndTurnsTheCameraOff)
{
    auto scan = scanner.scan(&window, context);
    ASSERT_TRUE(QTest::qWaitFor([&] { return streaming(); }, 5000));
    EXPECT_NE(scanPage(), nullptr);
    EXPECT_EQ(PackCameraScanner::activeScanner(), &scanner);
    // A second scan, from this page or another, is refused while one is open.
    PackCameraScanner other;
    EXPECT_THROW(
        {
            try {
                syncAwait(other.scan(&window, context));
            } catch (const PackHostException& error) {
                EXPECT_EQ(error.code(), QStringLiteral("BUSY"));
                EXPECT_EQ(error.message(), QStringLiteral("A camera scanner is already open."));
                throw;
            }
        },
        PackHostException);

    camera.play(labelFrame("BAT-2024-000173", ZXing::BarcodeFormat::QRCode));
    EXPECT_EQ(syncAwait(std::move(scan)), QStringLiteral("BAT-2024-000173"));
    EXPECT_FALSE(streaming());
    EXPECT_EQ(PackCameraScanner::activeScanner(), nullptr);
    EXPECT_FALSE(scanner.scanOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return scanPage() == nullptr; }, 5000));

    // The camera is free again for the next scan.
    auto next = scanner.scan(&window, context);
    ASSERT_TRUE(QTest::qWaitFor([&] { return streaming(); }, 5000));
    camera.play(labelFrame("SN48V100AH0042", ZXing::BarcodeFormat::Code128));
    EXPECT_EQ(syncAwait(std::move(next)), QStringLiteral("SN48V100AH0042"));
    EXPECT_EQ(camera.opened.size(), 2);
}

// The camera a person (or the robot program) uses without a camera: QUORVANE_CAMERA_IMAGES.
TEST_F(PackCameraScannerTest, TheStillImageCameraFilmsItsPicturesUntilOneIsRead)
{
    QTemporaryDir dir;
    const QString blank = dir.filePath(QStringLiteral("blank.png"));
    const QString label = dir.filePath(QStringLiteral("label.png"));
    ASSERT_TRUE(blankPicture().save(blank));
    ASSERT_TRUE(barcodePicture("BAT-2024-000173", ZXing::BarcodeFormat::QRCode).save(label));
    StillImageCameraPlatform stills(QStringList{blank, dir.filePath(QStringLiteral("missing.png")), label});
    CameraPlatform::setInstance(&stills);
    EXPECT_EQ(syncAwait(scanner.scan(&window, context)), QStringLiteral("BAT-2024-000173"));
    EXPECT_EQ(PackCameraScanner::activeScanner(), nullptr);
}

TEST_F(PackCameraScannerTest, TheUserClosingThePageGivesNothing)
{
    auto scan = scanner.scan(&window, context);
    ASSERT_TRUE(QTest::qWaitFor([&] { return streaming(); }, 5000));
    scanPage()->cancelButton()->click();
    EXPECT_EQ(syncAwait(std::move(scan)), std::nullopt);
    EXPECT_FALSE(streaming());
    EXPECT_EQ(PackCameraScanner::activeScanner(), nullptr);
}

TEST_F(PackCameraScannerTest, TheSessionEndingOrThePageFailingClosesTheScan)
{
    struct Case {
        const char* what;
        std::function<void(PackCameraScanner&, PackRequestContext&)> end;
        std::optional<QString> failureCode; // none: the scan gives nothing
    };
    const Case cases[] = {
        {"session ends", [](PackCameraScanner&, PackRequestContext& c) { c.cancel(); }, QStringLiteral("SESSION_CLOSED")},
        {"page host cancels", [](PackCameraScanner& s, PackRequestContext&) { s.cancel(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackRequestContext session(QStringLiteral("session-1"));
        auto scan = scanner.scan(&window, session);
        ASSERT_TRUE(QTest::qWaitFor([&] { return streaming(); }, 5000));
        c.end(scanner, session);
        try {
            const auto result = syncAwait(std::move(scan));
            EXPECT_FALSE(c.failureCode);
            EXPECT_EQ(result, std::nullopt);
        } catch (const PackHostException& error) {
            EXPECT_EQ(error.code(), c.failureCode.value_or(QString()));
            EXPECT_EQ(error.message(), QStringLiteral("Package session has ended."));
        }
        EXPECT_FALSE(streaming());
        EXPECT_EQ(PackCameraScanner::activeScanner(), nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return scanPage() == nullptr; }, 5000));
    }
    // An ended session gets no scan page at all.
    EXPECT_THROW(syncAwait(scanner.scan(&window, [] {
                     PackRequestContext ended(QStringLiteral("session-1"));
                     ended.cancel();
                     return ended;
                 }())),
                 PackHostException);
    EXPECT_EQ(scanPage(), nullptr);
}
} // namespace
