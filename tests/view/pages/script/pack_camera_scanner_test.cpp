// A pack's camera scan through the real scan page, scan model and decoder; only the frames
// are fake: a camera that films a generated barcode label.
#include <gtest/gtest.h>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <QPushButton>
#include <QTimer>
#include <QTest>
#include <QWidget>

#include "model/barcode_scan/barcode_scan_camera.h"
#include "support/sync_await.h"
#include "view/pages/raw_barcode_scanner_view.h"
#include "view/pages/script/pack_camera_scanner.h"

namespace {
QImage barcodeImage(const std::string& text, ZXing::BarcodeFormat format)
{
    const ZXing::BitMatrix matrix = ZXing::MultiFormatWriter(format).setMargin(4).encode(text, 240, 240);
    QImage image(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < matrix.height(); ++y)
        for (int x = 0; x < matrix.width(); ++x)
            image.setPixel(x, y, matrix.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return image;
}

// Films one picture, a blank one until `label` is set, every 30 ms while started.
struct FakeCameraState {
    QImage label;
    bool streaming = false;
    int starts = 0;
};

class FakeFrameSource final : public BarcodeFrameSource {
public:
    explicit FakeFrameSource(std::shared_ptr<FakeCameraState> state) : _state(std::move(state))
    {
        _timer.setInterval(30);
        connect(&_timer, &QTimer::timeout, this, [this] {
            QImage blank(240, 240, QImage::Format_Grayscale8);
            blank.fill(Qt::white);
            Q_EMIT frameArrived(_state->label.isNull() ? blank : _state->label);
        });
    }
    ~FakeFrameSource() override { _state->streaming = false; }
    QStringList cameras() const override { return {QStringLiteral("Desk camera")}; }
    void start(int) override
    {
        ++_state->starts;
        _state->streaming = true;
        _timer.start();
    }
    void stop() override
    {
        _state->streaming = false;
        _timer.stop();
    }

private:
    std::shared_ptr<FakeCameraState> _state;
    QTimer _timer;
};

class PackCameraScannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BarcodeScanCamera::setFrameSourceFactory([this] { return std::make_unique<FakeFrameSource>(camera); });
        window.resize(800, 600);
        window.show();
    }
    void TearDown() override { BarcodeScanCamera::setFrameSourceFactory({}); }

    RawBarcodeScannerView* scanPage() const { return window.findChild<RawBarcodeScannerView*>(); }

    std::shared_ptr<FakeCameraState> camera = std::make_shared<FakeCameraState>();
    QWidget window;
    PackCameraScanner scanner;
    PackRequestContext context{QStringLiteral("session-1")};
};

TEST(BarcodeScanCamera, DecodesEveryKindOfLabelItIsShown)
{
    const std::pair<ZXing::BarcodeFormat, std::string> labels[] = {
        {ZXing::BarcodeFormat::QRCode, "BAT-2024-000173"},
        {ZXing::BarcodeFormat::Code128, "SN48V100AH0042"},
        {ZXing::BarcodeFormat::DataMatrix, "PACK:16S-LFP"},
    };
    for (const auto& [format, text] : labels)
        EXPECT_EQ(BarcodeScanCamera::decode(barcodeImage(text, format)), QString::fromStdString(text));
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(BarcodeScanCamera::decode(blank), QString());
}

TEST_F(PackCameraScannerTest, GivesTheFirstDecodedCodeAndTurnsTheCameraOff)
{
    auto scan = scanner.scan(&window, context);
    ASSERT_TRUE(QTest::qWaitFor([&] { return camera->streaming; }, 5000));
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

    camera->label = barcodeImage("BAT-2024-000173", ZXing::BarcodeFormat::QRCode);
    EXPECT_EQ(syncAwait(std::move(scan)), QStringLiteral("BAT-2024-000173"));
    EXPECT_FALSE(camera->streaming);
    EXPECT_EQ(PackCameraScanner::activeScanner(), nullptr);
    EXPECT_FALSE(scanner.scanOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return scanPage() == nullptr; }, 5000));

    // The camera is free again for the next scan.
    camera->label = barcodeImage("SN48V100AH0042", ZXing::BarcodeFormat::Code128);
    EXPECT_EQ(syncAwait(scanner.scan(&window, context)), QStringLiteral("SN48V100AH0042"));
    EXPECT_EQ(camera->starts, 2);
}

TEST_F(PackCameraScannerTest, TheUserClosingThePageGivesNothing)
{
    auto scan = scanner.scan(&window, context);
    ASSERT_TRUE(QTest::qWaitFor([&] { return camera->streaming; }, 5000));
    scanPage()->cancelButton()->click();
    EXPECT_EQ(syncAwait(std::move(scan)), std::nullopt);
    EXPECT_FALSE(camera->streaming);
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return camera->streaming; }, 5000));
        c.end(scanner, session);
        try {
            const auto result = syncAwait(std::move(scan));
            EXPECT_FALSE(c.failureCode);
            EXPECT_EQ(result, std::nullopt);
        } catch (const PackHostException& error) {
            EXPECT_EQ(error.code(), c.failureCode.value_or(QString()));
            EXPECT_EQ(error.message(), QStringLiteral("Package session has ended."));
        }
        EXPECT_FALSE(camera->streaming);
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
