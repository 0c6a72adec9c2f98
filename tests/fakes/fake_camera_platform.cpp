#include "fakes/fake_camera_platform.h"

#include <stdexcept>

QStringList FakeCameraPlatform::availableCameras()
{
    if (listError)
        throw *listError;
    return cameras;
}

std::unique_ptr<CameraCapture> FakeCameraPlatform::open(const QString& name)
{
    if (openFailure)
        throw std::runtime_error(*openFailure);
    opened << name;
    auto capture = std::make_unique<FakeCameraCapture>(*this, name);
    _last = capture.get();
    return capture;
}

bool FakeCameraPlatform::streaming() const { return _last && _last->streamingFrames() && !_last->closed(); }

void FakeCameraPlatform::play(const CameraFrame& frame, const QImage& picture)
{
    if (_last)
        _last->play(frame, picture);
}

QCoro::Task<void> FakeCameraCapture::initialize()
{
    if (_platform.initializeGate) {
        const AsyncOneShot<> gate = *_platform.initializeGate;
        co_await gate.wait();
    }
    if (_platform.initializeError)
        throw *_platform.initializeError;
    _initialized = true;
}

QCoro::Task<void> FakeCameraCapture::stopFrameStream()
{
    ++_platform.streamStops;
    _streaming = false;
    if (_platform.stopStreamGate) {
        const AsyncOneShot<> gate = *_platform.stopStreamGate;
        co_await gate.wait();
    }
    if (_platform.stopStreamError)
        throw *_platform.stopStreamError;
}

QCoro::Task<void> FakeCameraCapture::close()
{
    ++_platform.closes;
    _closed = true;
    _streaming = false;
    co_return;
}

void FakeCameraCapture::play(const CameraFrame& frame, const QImage& picture)
{
    _frame = frame;
    _picture = picture;
    Q_EMIT previewChanged();
    if (_streaming)
        Q_EMIT frameReady();
}
