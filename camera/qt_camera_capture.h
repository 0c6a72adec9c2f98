#pragma once
// A camera opened through Qt Multimedia: the camera feeds a video sink; the latest frame
// is kept and converted only when the decoder or the preview asks for it.
#include <memory>

#include <QCameraDevice>
#include <QVideoFrame>

#include "model/barcode_scan/camera_capture.h"

class QCamera;
class QMediaCaptureSession;
class QVideoSink;

class QtCameraCapture final : public CameraCapture {
    Q_OBJECT
public:
    explicit QtCameraCapture(QCameraDevice device);
    ~QtCameraCapture() override;

    QCoro::Task<void> initialize() override;
    bool initialized() const override { return _initialized; }
    void startFrameStream() override { _streaming = true; }
    bool streamingFrames() const override { return _streaming; }
    QCoro::Task<void> stopFrameStream() override;
    QCoro::Task<void> close() override;
    CameraFrame currentFrame() const override;
    QImage previewImage() const override;

private:
    QCameraDevice _device;
    std::unique_ptr<QMediaCaptureSession> _session;
    std::unique_ptr<QCamera> _camera;
    QVideoSink* _sink = nullptr;
    QVideoFrame _latest;
    mutable QImage _preview;
    mutable bool _previewStale = false;
    bool _initialized = false;
    bool _streaming = false;
};
