#include "model/barcode_scan/still_image_camera_platform.h"

#include "model/barcode_scan/camera_error.h"
#include "model/barcode_scan/still_image_camera_capture.h"

const QString StillImageCameraPlatform::kCameraName = QStringLiteral("Still image camera");

StillImageCameraPlatform::StillImageCameraPlatform(const QStringList& imageFiles)
{
    for (const QString& file : imageFiles)
        if (QImage picture(file); !picture.isNull())
            _pictures.append(picture);
}

StillImageCameraPlatform::StillImageCameraPlatform(QList<QImage> pictures) : _pictures(std::move(pictures)) {}

QStringList StillImageCameraPlatform::availableCameras()
{
    if (_pictures.isEmpty())
        return {};
    return {kCameraName};
}

std::unique_ptr<CameraCapture> StillImageCameraPlatform::open(const QString& name)
{
    if (name != kCameraName || _pictures.isEmpty())
        throw CameraError(QStringLiteral("camera_not_found"), QStringLiteral("No such camera."));
    return std::make_unique<StillImageCameraCapture>(_pictures);
}
