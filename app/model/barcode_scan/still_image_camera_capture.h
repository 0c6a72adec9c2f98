#pragma once
// Films its pictures in turn, ten frames a second, each picture for a second.
#include <QImage>
#include <QList>

#include "core/clock.h"
#include "model/barcode_scan/camera_capture.h"

class StillImageCameraCapture final : public CameraCapture {
    Q_OBJECT
public:
    explicit StillImageCameraCapture(QList<QImage> pictures);

    QCoro::Task<void> initialize() override;
    bool initialized() const override { return _initialized; }
    void startFrameStream() override { _streaming = true; }
    bool streamingFrames() const override { return _streaming; }
    QCoro::Task<void> stopFrameStream() override;
    QCoro::Task<void> close() override;
    CameraFrame currentFrame() const override;
    QImage previewImage() const override;

private:
    void tick();

    QList<QImage> _pictures;
    int _frame = 0;
    bool _initialized = false;
    bool _streaming = false;
    TimerHandle _timer;
};
