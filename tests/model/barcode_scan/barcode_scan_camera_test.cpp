// The scan camera and its decoder on real frames: barcode labels printed with zxing-cpp's
// writer, played by a fake camera at times the test sets.
#include <gtest/gtest.h>

#include <QSet>
#include <QTest>
#include <QTimer>
#include <QThread>

#include "fakes/fake_camera_platform.h"
#include "model/barcode_scan/barcode_scan_camera_choice.h"
#include "model/barcode_scan/barcode_scan_exception.h"
#include "model/barcode_scan/camera_platform.h"
#include "model/barcode_scan/windows_barcode_scan_camera.h"
#include "support/barcode_pictures.h"
#include "support/held_barcode_reader.h"
#include "support/stepped_clock.h"
#include "support/sync_await.h"

namespace {
const QString kQrText = QStringLiteral("BAT-2024-000173");
const QString kCode128Text = QStringLiteral("SN48V100AH0042");

QImage qrPicture() { return barcodePicture(kQrText.toStdString(), ZXing::BarcodeFormat::QRCode); }
QImage code128Picture() { return barcodePicture(kCode128Text.toStdString(), ZXing::BarcodeFormat::Code128, 320); }

// What decode() gave: the text, none, or the message it refused the frame with.
struct DecodeResult {
    std::optional<QString> text;
    QString refusal;
};

DecodeResult decodeOnce(WindowsBarcodeDecoder& decoder, const CameraFrame& frame)
{
    try {
        return {syncAwait(decoder.decode(frame)), {}};
    } catch (const std::invalid_argument& error) {
        return {std::nullopt, QString::fromUtf8(error.what())};
    }
}

TEST(WindowsBarcodeDecoder, ReadsWholeFramesAndRefusesIncompleteOnes)
{
    const QString incomplete = QStringLiteral("Incomplete camera frame.");
    CameraFrame shortRow = bgraFrame(qrPicture());
    shortRow.planes[0].bytesPerRow = shortRow.width * 4 - 1;
    CameraFrame shortBytes = grayFrame(qrPicture());
    shortBytes.planes[0].bytes.chop(1);
    CameraFrame noPlane = grayFrame(qrPicture());
    noPlane.planes.clear();
    CameraFrame noWidth = grayFrame(qrPicture());
    noWidth.width = 0;
    CameraFrame unknownFormat = grayFrame(qrPicture());
    unknownFormat.format = CameraPixelFormat::unknown;
    // A grey frame padded to a wider row than its width still reads.
    CameraFrame paddedRows = grayFrame(qrPicture());
    {
        const int stride = paddedRows.width + 13;
        QByteArray padded(stride * paddedRows.height, char(0x7f));
        for (int y = 0; y < paddedRows.height; ++y)
            std::copy_n(paddedRows.planes[0].bytes.constData() + y * paddedRows.planes[0].bytesPerRow, paddedRows.width,
                        padded.data() + y * stride);
        paddedRows.planes[0] = {padded, stride};
    }
    // Light on dark: the code printed as a negative.
    QImage negative = qrPicture();
    negative.invertPixels();

    const struct {
        const char* what;
        CameraFrame frame;
        std::optional<QString> text;
        QString refusal;
    } cases[] = {
        {"QR code, grey", grayFrame(qrPicture()), kQrText, {}},
        {"QR code, BGRA", bgraFrame(qrPicture()), kQrText, {}},
        {"Code 128, grey", grayFrame(code128Picture()), kCode128Text, {}},
        {"Code 128, BGRA", bgraFrame(code128Picture()), kCode128Text, {}},
        {"Data Matrix, grey", grayFrame(barcodePicture("PACK:16S-LFP", ZXing::BarcodeFormat::DataMatrix)),
         QStringLiteral("PACK:16S-LFP"), {}},
        {"QR code, rows padded", paddedRows, kQrText, {}},
        {"QR code, negative", grayFrame(negative), kQrText, {}},
        {"blank", grayFrame(blankPicture()), std::nullopt, {}},
        {"row shorter than the width", shortRow, std::nullopt, incomplete},
        {"fewer bytes than the rows", shortBytes, std::nullopt, incomplete},
        {"no plane", noPlane, std::nullopt, incomplete},
        {"no width", noWidth, std::nullopt, incomplete},
        {"pixel format without a reader", unknownFormat, std::nullopt, {}},
    };
    WindowsBarcodeDecoder decoder;
    EXPECT_EQ(decodeOnce(decoder, grayFrame(qrPicture())).text, std::nullopt) << "not started";
    decoder.start();
    decoder.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodeResult result = decodeOnce(decoder, c.frame);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.refusal, c.refusal);
    }
    decoder.stop();
    EXPECT_FALSE(decoder.started());
    EXPECT_EQ(decodeOnce(decoder, grayFrame(qrPicture())).text, std::nullopt) << "stopped";
}

TEST(BarcodeScanCameraChoices, LabelCamerasByBaseNameAndNumberTheOnesThatShareIt)
{
    const struct {
        QStringList names;
        QStringList labels;
    } cases[] = {
        {{"USB Camera (0bda:5830)", "USB Camera (046d:0825)", "Integrated Camera"},
         {"USB Camera (1)", "USB Camera (2)", "Integrated Camera"}},
        {{"HD Webcam (usb-1)"}, {"HD Webcam"}},
        {{"Cam (front) (2)", "Cam (front) (3)"}, {"Cam (front) (1)", "Cam (front) (2)"}},
        {{"(virtual)", "Cam (open", "Cam"}, {"(virtual)", "Cam (open", "Cam"}},
        {{"Cam", "Cam (2)"}, {"Cam (1)", "Cam (2)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.join(QStringLiteral(" | ")).toStdString());
        const QList<BarcodeScanCameraChoice> choices = barcodeScanCameraChoices(c.names);
        ASSERT_EQ(choices.size(), c.names.size());
        for (qsizetype i = 0; i < choices.size(); ++i) {
            EXPECT_EQ(choices[i].id, c.names[i]);
            EXPECT_EQ(choices[i].label, c.labels[i]);
        }
    }
}

// The machine's own cameras through Qt Multimedia, from the camera library the program
// loads on first use: here usually none, which is the no-camera issue; a camera that went
// away between listing and opening is one too.
TEST(QtCameraPlatform, ListsTheMachinesCamerasAndRefusesOneThatIsGone)
{
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("QUORVANE_CAMERA_IMAGES"));
    CameraPlatform& platform = CameraPlatform::instance();
    const QStringList names = platform.availableCameras();
    EXPECT_EQ(names.size(), QSet<QString>(names.begin(), names.end()).size()) << "each name opens one camera";
    try {
        platform.open(QStringLiteral("No such camera"));
        ADD_FAILURE() << "opened a camera that is not there";
    } catch (const CameraError& error) {
        EXPECT_EQ(barcodeScanIssueFrom(error.code(), error.description()), BarcodeScanIssue::noDevice);
    }
    if (!names.isEmpty())
        return;
    WindowsBarcodeScanCamera camera(platform);
    try {
        syncAwait(camera.start({}, std::nullopt, {}));
        ADD_FAILURE() << "started without a camera";
    } catch (const BarcodeScanException& error) {
        EXPECT_EQ(error.issue(), BarcodeScanIssue::noDevice);
    }
}

class ScanCameraTest : public ::testing::Test {
protected:
    // Starts the camera; the texts and issues it reports are collected.
    void start(std::optional<QString> cameraId = std::nullopt)
    {
        const int generation = camera.generation() + 1;
        auto onCode = [this](const QString& text) { codes << text; };
        auto onIssue = [this, generation](BarcodeScanIssue issue) { issues.push_back({generation, issue}); };
        syncAwait(camera.start(std::move(onCode), std::move(cameraId), std::move(onIssue)));
    }
    // Plays a frame at that camera time and waits until whatever it started is over.
    void playAt(qint64 ms, const CameraFrame& frame)
    {
        stepped.clock.set(ms);
        platform.play(frame);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !decodePending(); }, 20000));
    }
    bool decodePending() const { return camera.decoding(); }
    BarcodeScanIssue startFailure()
    {
        try {
            start();
        } catch (const BarcodeScanException& error) {
            return error.issue();
        }
        ADD_FAILURE() << "the start did not fail";
        return BarcodeScanIssue::paused;
    }

    ScopedSteppedClock stepped;
    HeldBarcodeReader reader;
    FakeCameraPlatform platform;
    WindowsBarcodeScanCamera camera{platform, reader.reader()};
    QStringList codes;
    std::vector<std::pair<int, BarcodeScanIssue>> issues;
};

TEST_F(ScanCameraTest, TakesAFrameOnlyWhen200MsHavePassedSinceTheLastOneTaken)
{
    start();
    ASSERT_TRUE(platform.streaming());
    // Taken: 0, 200 (200 after 0), 401, 601; dropped: 199, 399, 500.
    const std::pair<qint64, bool> frames[] = {{0, true},    {199, false}, {200, true}, {399, false},
                                              {401, true},  {500, false}, {601, true}};
    int taken = 0;
    for (const auto& [ms, expectTaken] : frames) {
        SCOPED_TRACE(ms);
        playAt(ms, grayFrame(qrPicture()));
        taken += expectTaken ? 1 : 0;
        EXPECT_EQ(reader.calls(), taken);
    }
    // The camera hands every text it reads to the handler; keeping only the first is the model's part.
    EXPECT_EQ(codes, QStringList(taken, kQrText));
    EXPECT_NE(reader.thread(), std::this_thread::get_id());
}

TEST_F(ScanCameraTest, DecodesOneFrameAtATime)
{
    start();
    reader.hold();
    stepped.clock.set(0);
    platform.play(grayFrame(qrPicture()));
    ASSERT_TRUE(reader.waitInside());
    // Long past the spacing, but the first frame is still being decoded.
    stepped.clock.set(1000);
    platform.play(grayFrame(code128Picture()));
    reader.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !codes.isEmpty(); }, 20000));
    EXPECT_EQ(codes, QStringList{kQrText});
    EXPECT_EQ(reader.calls(), 1);
    playAt(1200, grayFrame(code128Picture()));
    EXPECT_EQ(codes, (QStringList{kQrText, kCode128Text}));
}

TEST_F(ScanCameraTest, ATextOfAnOlderGenerationIsDropped)
{
    start();
    reader.hold();
    platform.play(grayFrame(qrPicture()));
    ASSERT_TRUE(reader.waitInside());
    // Stopping waits for the frame in the decoder; its text then belongs to a stopped start.
    auto stopping = camera.stop();
    reader.release();
    syncAwait(std::move(stopping));
    EXPECT_EQ(reader.calls(), 1);
    EXPECT_TRUE(codes.isEmpty());
    EXPECT_EQ(platform.closes, 1);

    // A new start scans again; its first frame is taken at once.
    start();
    playAt(0, grayFrame(code128Picture()));
    EXPECT_EQ(codes, QStringList{kCode128Text});
}

TEST_F(ScanCameraTest, OpensTheRequestedCameraElseTheLastElseTheFirst)
{
    platform.cameras = {QStringLiteral("Left (1)"), QStringLiteral("Right (2)")};
    start();
    EXPECT_EQ(camera.selectedCameraId(), QStringLiteral("Left (1)"));
    syncAwait(camera.stop());
    start(QStringLiteral("Right (2)"));
    syncAwait(camera.stop());
    start();
    syncAwait(camera.stop());
    start(QStringLiteral("Gone"));
    EXPECT_EQ(platform.opened, (QStringList{"Left (1)", "Right (2)", "Right (2)", "Left (1)"}));
    EXPECT_EQ(camera.cameras(), (QList<BarcodeScanCameraChoice>{{"Left (1)", "Left"}, {"Right (2)", "Right"}}));
}

TEST_F(ScanCameraTest, CameraErrorsBecomeIssues)
{
    platform.cameras.clear();
    EXPECT_EQ(startFailure(), BarcodeScanIssue::noDevice);
    platform.cameras = {QStringLiteral("Desk camera")};
    platform.listError = CameraError(QStringLiteral("camera_not_found"), QStringLiteral("gone"));
    EXPECT_EQ(startFailure(), BarcodeScanIssue::noDevice);
    platform.listError.reset();
    platform.initializeError = CameraError(QStringLiteral("CameraAccessDenied"), QStringLiteral("The user refused."));
    EXPECT_EQ(startFailure(), BarcodeScanIssue::permissionDenied);
    platform.initializeError = CameraError(QStringLiteral("camera_error"), QStringLiteral("Device busy"));
    EXPECT_EQ(startFailure(), BarcodeScanIssue::unavailable);
    syncAwait(camera.stop());
    platform.initializeError.reset();

    // While open, an error of the current start is reported; one of a stopped start is not.
    start();
    platform.capture()->fail(QStringLiteral("MF_E_HW_MFT_FAILED_START_STREAMING 0x80070005"));
    FakeCameraCapture* old = platform.capture();
    syncAwait(camera.stop());
    old->fail(QStringLiteral("late error"));
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].second, BarcodeScanIssue::permissionDenied);
}

TEST_F(ScanCameraTest, StopFinishesEvenWhenEndingTheStreamFails)
{
    start();
    platform.stopStreamError = CameraError(QStringLiteral("camera_error"), QStringLiteral("stream stuck"));
    EXPECT_THROW(syncAwait(camera.stop()), CameraError);
    EXPECT_EQ(platform.streamStops, 1);
    EXPECT_EQ(platform.closes, 1);
    EXPECT_EQ(camera.capture(), nullptr);
    // Nothing more is decoded: the decoder was stopped too.
    platform.stopStreamError.reset();
    start();
    playAt(0, grayFrame(qrPicture()));
    EXPECT_EQ(codes, QStringList{kQrText});
}

// A decode held inside the reader leaves the UI loop free: a timer on it fires while the
// decode still waits, and only that timer releases it. Were decoding on the UI thread, the
// timer could not fire before the reader returned (after its 20 s bound).
TEST_F(ScanCameraTest, DecodingNeverBlocksTheUiThread)
{
    start();
    reader.hold();
    platform.play(grayFrame(qrPicture()));
    ASSERT_TRUE(reader.waitInside());
    bool firedWhileDecoding = false;
    QTimer uiTimer;
    uiTimer.setSingleShot(true);
    QObject::connect(&uiTimer, &QTimer::timeout, [&] {
        firedWhileDecoding = reader.inside();
        reader.release();
    });
    uiTimer.start(16);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !codes.isEmpty(); }, 30000));
    EXPECT_TRUE(firedWhileDecoding);
    EXPECT_EQ(codes, QStringList{kQrText});
}
} // namespace
