// The camera scan page over the real model, camera and decoder, on a fake camera platform
// that plays barcode frames. Screenshots of the preview and of each issue, in both themes,
// go to build/artifacts/.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "fakes/fake_camera_platform.h"
#include "generated/app_localizations.h"
#include "model/barcode_scan/windows_barcode_scan_camera.h"
#include "support/barcode_pictures.h"
#include "support/stepped_clock.h"
#include "support/sync_await.h"
#include "view/app_theme.h"
#include "view/pages/raw_barcode_scanner_view.h"
#include "view/widgets/app_page_route.h"
#include "view_model/barcode_scan_view_model.h"
#include "support/test_paths.h"

namespace {
// Drawn into the code and expected back from the page, so a match shows that the text came through
// the decoder.
const QString kQrText = QStringLiteral("BAT-2024-000173");

QImage qrPicture() { return barcodePicture(kQrText.toStdString(), ZXing::BarcodeFormat::QRCode, 360); }

// A camera's view of a label on a desk: the code on a grey card, wider than high.
QImage deskPicture()
{
    QImage picture(640, 480, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so the whole picture is filled before anything is drawn
    // on it.
    picture.fill(QColor(0x55, 0x5b, 0x63));
    QPainter p(&picture);
    // The card covers x 130 to 510 and y 40 to 440, the code x 150 to 490 and y 60 to 400. That
    // leaves a light border of at least 20 pixels around the code, which sets it off from the dark
    // desk.
    p.fillRect(QRect(130, 40, 380, 400), QColor(0xf4, 0xf4, 0xf0));
    p.drawImage(QRect(150, 60, 340, 340), qrPicture());
    return picture;
}

class ScannerPageTest : public ::testing::Test {
protected:
    ScannerPageTest()
    {
        AppTheme::apply(AppTheme::lightTheme());
        window.resize(900, 640);
        window.show();
    }
    // The model is null if a test never opened the page, and it may have been disposed by the test
    // already, so dispose() can be called a second time here. Language and theme belong to the
    // whole process and are put back for the next test.
    ~ScannerPageTest() override
    {
        if (model)
            model->dispose();
        AppLocalizations::setActiveLanguage(QStringLiteral("en"));
        AppTheme::apply(AppTheme::lightTheme());
    }

    // Opens the page on a new model, as the pack scanner does, and waits for its first start.
    void open()
    {
        // This replaces and deletes the model of an earlier open(), to which the earlier page
        // holds a plain pointer. A test that opens twice must first close the page and wait until
        // it is gone.
        model = std::make_unique<BarcodeScanViewModel>(std::make_unique<WindowsBarcodeScanCamera>(platform));
        page = new RawBarcodeScannerView(model.get(), [this] { ++disposed; });
        // Connected before the page is opened, so that no signal of its start is missed.
        QObject::connect(page, &RawBarcodeScannerView::scanned, [this](const QString& text) { scanned << text; });
        QObject::connect(page, &RawBarcodeScannerView::dismissed, [this] { ++dismissed; });
        openAppPage(&window, page);
        // Waits in two steps: first for a sign that the start has got somewhere, a camera opened
        // or an issue, then for the start to be over. After that a test finds either a running
        // camera or an issue.
        ASSERT_TRUE(QTest::qWaitFor([&] { return platform.opened.size() > 0 || model->issue(); }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->starting(); }, 20000));
    }
    // Finds a widget of the page by its object name; null when the page is gone or has no such
    // widget.
    template<typename T>
    T* child(const char* name) const
    {
        return page ? page->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // Asks for visibility relative to the page, so the answer depends on what the page shows or
    // hides and not on the state of the window.
    bool shown(const char* name) const
    {
        auto* widget = child<QWidget>(name);
        return widget && widget->isVisibleTo(page);
    }
    // Needs an open page, as the label is used without a check.
    QString issueText() const { return child<QLabel>("camera-issue")->text(); }
    // Sets the stepped clock, plays one frame and waits until the camera has finished decoding it.
    // The frame is what the decoder reads, the picture is what the preview shows, so the two may
    // differ. The model is checked on each turn because it can be missing.
    void playAt(qint64 ms, const CameraFrame& frame, const QImage& picture = {})
    {
        stepped.clock.set(ms);
        platform.play(frame, picture);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model || !model->camera().decoding(); }, 20000));
    }
    bool pageGone() const { return page.isNull(); }
    void screenshot(const QString& name)
    {
        const QString dirPath = TestPaths::build("/artifacts");
        QDir().mkpath(dirPath);
        // Delivers waiting layout and update events first, so that the picture shows the finished
        // page.
        QCoreApplication::sendPostedEvents();
        const QImage image = window.grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(dirPath + QStringLiteral("/camera-scan-%1.png").arg(name)));
    }

    // The order of these members matters. The stepped clock is in place before anything that may
    // read the time, and the platform outlives the model, whose camera is built on it.
    ScopedSteppedClock stepped;
    FakeCameraPlatform platform;
    QWidget window;
    std::unique_ptr<BarcodeScanViewModel> model;
    // A QPointer turns null by itself when the page is deleted, which is what pageGone() looks at.
    QPointer<RawBarcodeScannerView> page;
    QStringList scanned;
    int dismissed = 0;
    int disposed = 0;
};

TEST_F(ScannerPageTest, ClosesWithTheFirstDecodedText)
{
    open();
    ASSERT_TRUE(platform.streaming());
    EXPECT_FALSE(shown("camera-issue-panel"));
    EXPECT_FALSE(shown("camera-starting"));
    EXPECT_FALSE(shown("camera-choice")) << "one camera: no chooser";
    // A frame without a code closes nothing and the scan goes on.
    playAt(0, grayFrame(blankPicture()));
    EXPECT_TRUE(scanned.isEmpty());
    playAt(200, bgraFrame(deskPicture()), deskPicture());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageGone(); }, 20000));
    EXPECT_EQ(scanned, QStringList{kQrText});
    // A scan ends the page by the scanned signal alone. Dismissed stays at 0, while the dispose
    // callback runs once.
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(disposed, 1);
    EXPECT_TRUE(model->closed());
    EXPECT_FALSE(platform.streaming());
}

TEST_F(ScannerPageTest, CancelAndTheBackKeyCloseWithNothing)
{
    // Two ways out that must end alike: one dismissal, no text, the model closed and the camera
    // stopped.
    const std::pair<const char*, std::function<void(RawBarcodeScannerView*)>> ways[] = {
        {"close button", [](RawBarcodeScannerView* p) { p->cancelButton()->click(); }},
        {"back key", [](RawBarcodeScannerView* p) { QTest::keyClick(p, Qt::Key_Escape); }},
    };
    for (const auto& [what, leave] : ways) {
        SCOPED_TRACE(what);
        // Both rounds share the fixture, so what the first one recorded is cleared.
        scanned.clear();
        dismissed = 0;
        open();
        EXPECT_EQ(page->cancelButton()->toolTip(), QStringLiteral("Cancel"));
        leave(page);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pageGone(); }, 20000));
        EXPECT_EQ(dismissed, 1);
        EXPECT_TRUE(scanned.isEmpty());
        EXPECT_TRUE(model->closed());
        EXPECT_FALSE(platform.streaming());
        model->dispose();
    }
}

TEST_F(ScannerPageTest, TheChooserListsSeveralCamerasAndRestartsOnTheChosenOne)
{
    // Two cameras share a name and differ only in the id in brackets.
    platform.cameras = {QStringLiteral("USB Camera (0bda:5830)"), QStringLiteral("USB Camera (046d:0825)"),
                        QStringLiteral("back")};
    open();
    QComboBox* chooser = page->cameraChooser();
    ASSERT_TRUE(shown("camera-choice"));
    ASSERT_EQ(chooser->count(), 3);
    // The chooser leaves out the ids and numbers cameras of the same name, (1) and (2). A camera
    // called "back" is listed as "Rear camera".
    EXPECT_EQ(chooser->itemText(0), QStringLiteral("USB Camera (1)"));
    EXPECT_EQ(chooser->itemText(1), QStringLiteral("USB Camera (2)"));
    EXPECT_EQ(chooser->itemText(2), QStringLiteral("Rear camera"));
    EXPECT_EQ(chooser->currentIndex(), 0);
    EXPECT_TRUE(chooser->isEnabled());

    // While the chosen camera starts, the chooser cannot be used.
    platform.initializeGate.emplace();
    // activated is the signal for a choice by the user. Emitting it does not move the chooser's
    // own index, so the index of 1 checked further down was set by the page.
    Q_EMIT chooser->activated(1);
    EXPECT_TRUE(model->starting());
    EXPECT_FALSE(chooser->isEnabled());
    EXPECT_TRUE(shown("camera-starting"));
    // The gate holds the start of the camera open, which gives the checks above a steady state to
    // look at. Resolving it lets the start finish.
    platform.initializeGate->resolve();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->starting(); }, 20000));
    // The camera is opened by its full name with the id and not by the label in the chooser, which
    // could not tell the two apart.
    EXPECT_EQ(platform.opened.last(), QStringLiteral("USB Camera (046d:0825)"));
    EXPECT_EQ(chooser->currentIndex(), 1);
    EXPECT_TRUE(chooser->isEnabled());
    EXPECT_TRUE(platform.streaming());
}

TEST_F(ScannerPageTest, AnIssueShowsItsTextAndRetryStartsAgain)
{
    platform.cameras.clear();
    open();
    ASSERT_TRUE(shown("camera-issue-panel"));
    EXPECT_EQ(issueText(), QStringLiteral("No camera found. Connect a camera, then retry."));
    EXPECT_EQ(child<QLabel>("camera-issue-hint")->text(),
              QStringLiteral("Allow desktop apps to access the camera in Windows Settings > Privacy & security > Camera."));
    // The camera appears while the issue is shown, but only Retry makes the page look again.
    platform.cameras = {QStringLiteral("Desk camera")};
    page->retryButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform.streaming() && !model->starting(); }, 20000));
    EXPECT_FALSE(shown("camera-issue-panel"));
}

TEST_F(ScannerPageTest, SendingTheApplicationAwayPausesUntilRetry)
{
    open();
    ASSERT_TRUE(platform.streaming());
    // Another window taking the focus is not leaving.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(model->issue(), std::nullopt);
    // The state signals are emitted by hand, so the application itself need not be hidden. The
    // issue is set at once, while the stream ends a little later and is waited for.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
    EXPECT_EQ(model->issue(), BarcodeScanIssue::paused);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !platform.streaming(); }, 20000));
    EXPECT_EQ(issueText(), QStringLiteral("Camera paused. Select Retry to resume scanning."));
    // Coming back does not restart by itself.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(platform.streaming());
    page->retryButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform.streaming() && !model->starting(); }, 20000));
    EXPECT_EQ(model->issue(), std::nullopt);
    // Minimising the window is sending it away too.
    window.showMinimized();
    // Here the window's real state changes, with no application signal emitted by the test, and
    // the result is the same pause.
    EXPECT_EQ(model->issue(), BarcodeScanIssue::paused);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !platform.streaming(); }, 20000));
    window.showNormal();
}

TEST_F(ScannerPageTest, ThePageSpeaksChinese)
{
    // Set before the page is opened, so that it is built with Chinese texts.
    AppLocalizations::setActiveLanguage(QStringLiteral("zh"));
    // The code "camera_error" alone does not decide the text: with this message the page speaks of
    // a missing permission, while Screenshots uses the same code with "in use" for its
    // "unavailable" state.
    platform.initializeError = CameraError(QStringLiteral("camera_error"), QStringLiteral("0x80070005"));
    open();
    EXPECT_EQ(page->accessibleName(), QStringLiteral("相机扫码"));
    EXPECT_EQ(page->cancelButton()->toolTip(), QStringLiteral("取消"));
    EXPECT_EQ(page->retryButton()->text(), QStringLiteral("重试"));
    EXPECT_EQ(issueText(), QStringLiteral("扫码需要相机权限，请在设置中允许访问相机后重试。"));
    EXPECT_EQ(child<QLabel>("camera-issue-hint")->text(),
              QStringLiteral("请在 Windows 设置 > 隐私和安全性 > 相机中，允许桌面应用访问摄像头。"));
    screenshot(QStringLiteral("permission-denied-zh-light"));
}

TEST_F(ScannerPageTest, Screenshots)
{
    // Each state prepares a new platform before the page opens; its name goes into the file name
    // and the trace.
    const struct {
        const char* name;
        std::function<void(FakeCameraPlatform&)> setUp;
    } states[] = {
        {"permission-denied", [](FakeCameraPlatform& p) { p.initializeError = CameraError("CameraAccessDenied", ""); }},
        {"no-device", [](FakeCameraPlatform& p) { p.cameras.clear(); }},
        {"unavailable", [](FakeCameraPlatform& p) { p.initializeError = CameraError("camera_error", "in use"); }},
    };
    // Five pictures for each theme, the preview, the pause and three issues, so ten in all.
    for (const auto& [theme, themeName] : {std::pair{&AppTheme::lightTheme(), "light"},
                                           std::pair{&AppTheme::darkTheme(), "dark"}}) {
        AppTheme::apply(*theme);
        // The platform is replaced only while no page is open and the last model has been
        // disposed, because a running camera would still be using it. With two cameras the chooser
        // is in the picture too.
        platform = FakeCameraPlatform({QStringLiteral("USB Camera (0bda:5830)"), QStringLiteral("USB Camera (046d:0825)")});
        open();
        // The decoder gets a blank frame while the preview shows the desk with its code. Decoding
        // the real picture would close the page before the screenshot.
        playAt(0, grayFrame(blankPicture()), deskPicture());
        screenshot(QStringLiteral("preview-%1").arg(themeName));
        // Waits for the pause to finish, so that the screenshot shows the paused page and not a
        // step on the way.
        syncAwait(model->pause());
        screenshot(QStringLiteral("paused-%1").arg(themeName));
        page->cancelButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pageGone(); }, 20000));
        model->dispose();
        for (const auto& state : states) {
            SCOPED_TRACE(state.name);
            platform = FakeCameraPlatform();
            state.setUp(platform);
            open();
            // Makes sure that the prepared failure did lead to an issue; otherwise the picture
            // would show a normal page under the name of a failure.
            ASSERT_TRUE(model->issue());
            screenshot(QStringLiteral("%1-%2").arg(QLatin1String(state.name), QLatin1String(themeName)));
            page->cancelButton()->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return pageGone(); }, 20000));
            model->dispose();
        }
    }
}
} // namespace
