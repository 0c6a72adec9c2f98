#pragma once
// Frames from a camera of the machine through Qt Multimedia.
#include <memory>

#include "model/barcode_scan/barcode_frame_source.h"

class QCamera;
class QMediaCaptureSession;
class QVideoSink;

class CameraFrameSource final : public BarcodeFrameSource {
    Q_OBJECT
public:
    explicit CameraFrameSource(QObject* parent = nullptr);
    ~CameraFrameSource() override;

    QStringList cameras() const override;
    void start(int cameraIndex) override;
    void stop() override;

private:
    std::unique_ptr<QMediaCaptureSession> _session;
    std::unique_ptr<QCamera> _camera;
    QVideoSink* _sink;
};
