// The scan model over the real scan camera and decoder; the camera platform is a fake
// that plays barcode frames and can hold or fail any step.
#include <gtest/gtest.h>

#include <QTest>

#include "core/fire_and_forget.h"
#include "fakes/fake_camera_platform.h"
#include "model/barcode_scan/windows_barcode_scan_camera.h"
#include "support/barcode_pictures.h"
#include "support/stepped_clock.h"
#include "support/sync_await.h"
#include "view_model/barcode_scan_view_model.h"

namespace {
// Takes a scan model through start, pause, close and disposal by playing generated barcode frames
// into a fake camera platform. The model owns the camera, and the fixture keeps a plain pointer to
// it to ask whether a decode is running. Camera jobs run one after another, so a test holds a
// platform gate, makes a second request and resolves the gate to see the order. Frame times come
// from a stepped clock, but the end of a decode is awaited in real time.
const QString kQrText = QStringLiteral("BAT-2024-000173");
const QString kCode128Text = QStringLiteral("SN48V100AH0042");

// The two frames differ in symbology, text and pixel format; the text alone tells which of them
// was handed on.
CameraFrame qrFrame() { return grayFrame(barcodePicture(kQrText.toStdString(), ZXing::BarcodeFormat::QRCode)); }
CameraFrame code128Frame()
{
    return bgraFrame(barcodePicture(kCode128Text.toStdString(), ZXing::BarcodeFormat::Code128, 320));
}

class ScanModelTest : public ::testing::Test {
protected:
    ScanModelTest()
    {
        auto camera = std::make_unique<WindowsBarcodeScanCamera>(platform);
        // Taken before the move, which makes the model the owner. The pointer must not be used
        // once the model has been reset.
        cameraView = camera.get();
        model = std::make_unique<BarcodeScanViewModel>(std::move(camera));
        model->setOnCode([this](const QString& text) { codes << text; });
        QObject::connect(model.get(), &BarcodeScanViewModel::changed, [this] { ++notifications; });
    }

    // Plays a frame at that camera time and waits until its decode is over.
    void playAt(qint64 ms, const CameraFrame& frame)
    {
        // The time is set before the frame is played, so that the camera sees the frame at that
        // time.
        stepped.clock.set(ms);
        platform.play(frame);
        // Lets one decode end before the caller plays another frame. A frame that starts no decode
        // passes straight through.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !cameraView->decoding(); }, 20000));
    }
    bool scanning() const { return platform.streaming() && !model->starting() && !model->issue(); }

    ScopedSteppedClock stepped;
    // Declared before the model and so destroyed after it, because the camera inside the model
    // works on this object by reference.
    FakeCameraPlatform platform;
    WindowsBarcodeScanCamera* cameraView = nullptr;
    std::unique_ptr<BarcodeScanViewModel> model;
    QStringList codes;
    int notifications = 0;
};

TEST_F(ScanModelTest, HandsOnTheFirstCodeOnce)
{
    syncAwait(model->start());
    ASSERT_TRUE(scanning());
    playAt(0, grayFrame(blankPicture()));
    EXPECT_TRUE(codes.isEmpty());
    // The same code comes three times and then another one follows, yet the list must hold a
    // single entry: the first delivery ends the handing on, for repeated and for new codes.
    for (qint64 ms : {200, 400, 600})
        playAt(ms, qrFrame());
    playAt(800, code128Frame());
    EXPECT_EQ(codes, QStringList{kQrText});
    EXPECT_TRUE(model->delivered());
}

TEST_F(ScanModelTest, AStartWaitsForTheStopBeforeIt)
{
    syncAwait(model->start());
    // Holds the stream stop, which leaves the pause halfway with the camera still open.
    platform.stopStreamGate.emplace();
    auto pausing = model->pause();
    EXPECT_EQ(model->issue(), BarcodeScanIssue::paused);
    // Retry while the camera is still stopping: the start waits in the queue.
    auto starting = model->start();
    EXPECT_TRUE(model->starting());
    EXPECT_EQ(model->issue(), std::nullopt);
    // The new start has replaced the paused issue already, but has not opened a camera yet.
    EXPECT_EQ(platform.opened.size(), 1);
    platform.stopStreamGate->resolve();
    syncAwait(std::move(pausing));
    syncAwait(std::move(starting));
    // Two opens, one for each start, against one close for the pause: the second camera is the one
    // left running.
    EXPECT_EQ(platform.opened.size(), 2);
    EXPECT_EQ(platform.closes, 1);
    EXPECT_TRUE(scanning());
}

TEST_F(ScanModelTest, ClosingDuringAStartStopsTheCameraItOpens)
{
    // Holds the start after the camera has been opened and before it is initialized.
    platform.initializeGate.emplace();
    auto starting = model->start();
    ASSERT_EQ(platform.opened.size(), 1);
    EXPECT_TRUE(model->starting());
    // Only one start runs at a time; a second request is ignored.
    syncAwait(model->start());
    EXPECT_EQ(platform.opened.size(), 1);

    auto closing = model->close();
    EXPECT_TRUE(model->closed());
    EXPECT_FALSE(model->starting());
    // The model counts as closed at once, but the camera work of the close comes after the start.
    // Both tasks are therefore awaited before the platform is checked.
    platform.initializeGate->resolve();
    syncAwait(std::move(starting));
    syncAwait(std::move(closing));
    EXPECT_FALSE(platform.streaming());
    EXPECT_EQ(platform.closes, 1);
    EXPECT_FALSE(model->starting());
    // Closed for good.
    syncAwait(model->start());
    EXPECT_EQ(platform.opened.size(), 1);
}

TEST_F(ScanModelTest, AFailedStartShowsItsIssueAndRetryStartsAgain)
{
    // The first and fourth cases carry the same error code, so it is the message that separates
    // permissionDenied from unavailable. The last case is no CameraError at all and still ends as
    // an issue rather than an exception.
    const struct {
        const char* what;
        std::function<void(FakeCameraPlatform&)> fault;
        BarcodeScanIssue issue;
    } cases[] = {
        {"access refused", [](FakeCameraPlatform& p) { p.initializeError = CameraError("camera_error", "0x80070005"); },
         BarcodeScanIssue::permissionDenied},
        {"no camera", [](FakeCameraPlatform& p) { p.cameras.clear(); }, BarcodeScanIssue::noDevice},
        {"camera gone", [](FakeCameraPlatform& p) { p.listError = CameraError("camera_not_found", "gone"); },
         BarcodeScanIssue::noDevice},
        {"camera busy", [](FakeCameraPlatform& p) { p.initializeError = CameraError("camera_error", "in use"); },
         BarcodeScanIssue::unavailable},
        {"not a camera error", [](FakeCameraPlatform& p) { p.openFailure = "out of handles"; },
         BarcodeScanIssue::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.fault(platform);
        // From the second case on, the model was scanning just before, so this also shows that a
        // start during a scan goes through the camera steps again.
        syncAwait(model->start());
        EXPECT_EQ(model->issue(), c.issue);
        EXPECT_FALSE(model->starting());
        EXPECT_FALSE(platform.streaming());
        // A fault that strikes before a capture exists leaves nothing to close.
        EXPECT_TRUE(platform.capture() == nullptr || platform.capture()->closed());

        // Assigning in place clears the fault and the counters while the camera keeps its
        // reference to the same object.
        platform = FakeCameraPlatform();
        syncAwait(model->start());
        EXPECT_TRUE(scanning());
    }
}

TEST_F(ScanModelTest, PauseStopsTheCameraUntilRetry)
{
    syncAwait(model->start());
    const int before = notifications;
    syncAwait(model->pause());
    EXPECT_EQ(model->issue(), BarcodeScanIssue::paused);
    EXPECT_FALSE(platform.streaming());
    EXPECT_GT(notifications, before);
    // Frames of the paused start change nothing.
    playAt(0, qrFrame());
    EXPECT_TRUE(codes.isEmpty());
    syncAwait(model->start());
    EXPECT_TRUE(scanning());
    playAt(200, qrFrame());
    EXPECT_EQ(codes, QStringList{kQrText});
}

TEST_F(ScanModelTest, ACameraErrorWhileScanningStopsTheCamera)
{
    syncAwait(model->start());
    platform.capture()->fail(QStringLiteral("Camera access denied by the system"));
    EXPECT_EQ(model->issue(), BarcodeScanIssue::permissionDenied);
    // The issue is set as soon as the error comes in, but the camera is closed by a job nobody
    // here awaits, so the test has to wait for its effect.
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform.closes == 1; }, 20000));
    EXPECT_FALSE(platform.streaming());
    syncAwait(model->start());
    EXPECT_TRUE(scanning());
}

TEST_F(ScanModelTest, AFailedJobDoesNotStopTheChain)
{
    syncAwait(model->start());
    platform.stopStreamError = CameraError("camera_error", "stream stuck");
    // The caller of the job sees its error...
    EXPECT_THROW(syncAwait(model->pause()), CameraError);
    platform.stopStreamError.reset();
    // ...and the next job runs.
    syncAwait(model->start());
    EXPECT_TRUE(scanning());
}

TEST_F(ScanModelTest, CloseIsOneOperationThatStopsTheCameraOnce)
{
    syncAwait(model->start());
    // Two closes overlap and a third comes after both; one stream stop and one close must serve
    // all three.
    auto first = model->close();
    auto second = model->close();
    syncAwait(std::move(first));
    syncAwait(std::move(second));
    syncAwait(model->close());
    EXPECT_EQ(platform.streamStops, 1);
    EXPECT_EQ(platform.closes, 1);
    EXPECT_TRUE(model->closed());
    // After the close nothing starts and nothing is handed on.
    syncAwait(model->start());
    syncAwait(model->pause());
    EXPECT_EQ(platform.opened.size(), 1);
    // A pause after the close must not put up the paused issue either.
    EXPECT_EQ(model->issue(), std::nullopt);
}

TEST_F(ScanModelTest, ADisposedModelClosesAndNotifiesNoMore)
{
    syncAwait(model->start());
    const int before = notifications;
    platform.stopStreamGate.emplace();
    model->dispose();
    EXPECT_TRUE(model->disposed());
    EXPECT_TRUE(model->closed());
    EXPECT_EQ(notifications, before);
    // The owner lets the model go at once; its queued close still stops the camera.
    model.reset();
    platform.stopStreamGate->resolve();
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform.closes == 1; }, 20000));
    EXPECT_EQ(notifications, before);
    // ... and then ends, with nothing of it left waiting.
    EXPECT_TRUE(QTest::qWaitFor([] { return detachedWorkInFlight() == 0; }, 20000));
}
} // namespace
