#include "model/barcode_scan/windows_barcode_scan_camera.h"

#include "core/clock.h"
#include "core/fire_and_forget.h"
#include "model/barcode_scan/barcode_scan_exception.h"
#include "model/barcode_scan/camera_capture.h"
#include "model/barcode_scan/camera_error.h"
#include "model/barcode_scan/camera_platform.h"
#include "model/barcode_scan/camera_preview.h"

namespace {
// A capture may be taken away from inside one of its own signals.
void releaseCapture(CameraCapture* capture)
{
    if (capture)
        capture->deleteLater();
}
} // namespace

WindowsBarcodeScanCamera::WindowsBarcodeScanCamera(CameraPlatform& platform, WindowsBarcodeDecoder::Reader read,
                                                   QObject* parent)
    : QObject(parent), _platform(platform), _decoder(std::move(read)), _capture(nullptr, releaseCapture),
      _clockStartMs(Clock::instance().steadyMs())
{
}

WindowsBarcodeScanCamera::~WindowsBarcodeScanCamera()
{
    ++_generation;
    if (_capture)
        _capture->disconnect(this);
}

qint64 WindowsBarcodeScanCamera::clockMs() const { return Clock::instance().steadyMs() - _clockStartMs; }

QCoro::Task<void> WindowsBarcodeScanCamera::start(CodeHandler onCode, std::optional<QString> cameraId,
                                                  IssueHandler onIssue)
{
    const int generation = ++_generation;
    std::optional<CameraError> cameraError;
    try {
        co_await openCapture(generation, std::move(onCode), std::move(cameraId), std::move(onIssue));
    } catch (const CameraError& error) {
        cameraError = error;
    }
    if (cameraError)
        throw BarcodeScanException(barcodeScanIssueFrom(cameraError->code(), cameraError->description()));
}

QCoro::Task<void> WindowsBarcodeScanCamera::openCapture(int generation, CodeHandler onCode,
                                                        std::optional<QString> cameraId, IssueHandler onIssue)
{
    _cameraList = _platform.availableCameras();
    if (_cameraList.isEmpty())
        throw BarcodeScanException(BarcodeScanIssue::noDevice);
    const QString wanted = cameraId.value_or(_selectedCameraId.value_or(QString()));
    const QString name = _cameraList.contains(wanted) ? wanted : _cameraList.first();
    _selectedCameraId = name;

    _capture.reset(_platform.open(name).release());
    CameraCapture* capture = _capture.get();
    co_await capture->initialize();
    if (generation != _generation || _capture.get() != capture)
        co_return; // stopped meanwhile
    Q_EMIT captureChanged();

    connect(capture, &CameraCapture::errorOccurred, this, [this, generation, onIssue](const QString& description) {
        if (generation == _generation && onIssue)
            onIssue(barcodeScanIssueFrom(QString(), description));
    });
    _decoder.start();
    _lastDecodeMs = -kDecodeSpacingMs;
    connect(capture, &CameraCapture::frameReady, this, [this, generation, onCode] { onFrame(generation, onCode); });
    capture->startFrameStream();
}

void WindowsBarcodeScanCamera::onFrame(int generation, const CodeHandler& onCode)
{
    if (generation != _generation || _pendingDecode || !_capture)
        return;
    const qint64 now = clockMs();
    if (now - _lastDecodeMs < kDecodeSpacingMs)
        return;
    _lastDecodeMs = now;
    SharedFuture<bool> done;
    _pendingDecode = done;
    fireAndForget(decodeFrame(this, _capture->currentFrame(), generation, onCode, done), "barcode frame decode");
}

QCoro::Task<void> WindowsBarcodeScanCamera::decodeFrame(QPointer<WindowsBarcodeScanCamera> self, CameraFrame frame,
                                                        int generation, CodeHandler onCode, SharedFuture<bool> done)
{
    std::optional<QString> text;
    try {
        text = co_await self->_decoder.decode(std::move(frame));
    } catch (...) {
        // Incomplete or unreadable frames are skipped; the next one may do.
    }
    done.complete(true);
    if (!self)
        co_return;
    if (self->_pendingDecode == done)
        self->_pendingDecode.reset();
    if (!text || generation != self->_generation || !onCode)
        co_return;
    try {
        onCode(*text);
    } catch (...) {
    }
}

QCoro::Task<void> WindowsBarcodeScanCamera::stop()
{
    ++_generation;
    auto capture = std::move(_capture);
    _capture = decltype(_capture)(nullptr, releaseCapture);
    if (capture) {
        capture->disconnect(this);
        Q_EMIT captureChanged();
    }
    std::exception_ptr streamError;
    if (capture && capture->streamingFrames()) {
        try {
            co_await capture->stopFrameStream();
        } catch (...) {
            streamError = std::current_exception();
        }
    }
    if (_pendingDecode) {
        const SharedFuture<bool> pending = *_pendingDecode;
        co_await pending;
    }
    _decoder.stop();
    if (capture)
        co_await capture->close();
    if (streamError)
        std::rethrow_exception(streamError);
}

QWidget* WindowsBarcodeScanCamera::buildPreview(QWidget* parent) const
{
    return new CameraPreview(const_cast<WindowsBarcodeScanCamera*>(this), parent);
}

std::unique_ptr<WindowsBarcodeScanCamera> createBarcodeScanCamera()
{
    return std::make_unique<WindowsBarcodeScanCamera>(CameraPlatform::instance());
}
