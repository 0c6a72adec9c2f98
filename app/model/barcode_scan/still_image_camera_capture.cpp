#include "model/barcode_scan/still_image_camera_capture.h"

namespace {
constexpr Millis kFrameInterval(100);
constexpr int kFramesPerPicture = 10;
} // namespace

StillImageCameraCapture::StillImageCameraCapture(QList<QImage> pictures) : _pictures(std::move(pictures)) {}

QCoro::Task<void> StillImageCameraCapture::initialize()
{
    _initialized = true;
    _timer = Clock::instance().schedule(kFrameInterval, [this] { tick(); });
    co_return;
}

void StillImageCameraCapture::tick()
{
    ++_frame;
    _timer = Clock::instance().schedule(kFrameInterval, [this] { tick(); });
    if (_frame % kFramesPerPicture == 0)
        Q_EMIT previewChanged();
    if (_streaming)
        Q_EMIT frameReady();
}

QCoro::Task<void> StillImageCameraCapture::stopFrameStream()
{
    _streaming = false;
    co_return;
}

QCoro::Task<void> StillImageCameraCapture::close()
{
    _streaming = false;
    _initialized = false;
    _timer.cancel();
    co_return;
}

CameraFrame StillImageCameraCapture::currentFrame() const { return CameraFrame::fromImage(previewImage()); }

QImage StillImageCameraCapture::previewImage() const
{
    if (_pictures.isEmpty() || !_initialized)
        return {};
    return _pictures[(_frame / kFramesPerPicture) % _pictures.size()];
}
