#pragma once
// One camera that films still pictures from image files, for trying the scanner (and
// driving it from the robot program) on a machine without a camera.
#include <QImage>
#include <QList>

#include "model/barcode_scan/camera_platform.h"

class StillImageCameraPlatform final : public CameraPlatform {
public:
    explicit StillImageCameraPlatform(const QStringList& imageFiles);
    explicit StillImageCameraPlatform(QList<QImage> pictures);

    QStringList availableCameras() override;
    std::unique_ptr<CameraCapture> open(const QString& name) override;

    static const QString kCameraName;

private:
    QList<QImage> _pictures;
};
