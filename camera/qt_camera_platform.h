#pragma once
// The machine's cameras through Qt Multimedia.
#include "model/barcode_scan/camera_platform.h"

class QtCameraPlatform final : public CameraPlatform {
public:
    QStringList availableCameras() override;
    std::unique_ptr<CameraCapture> open(const QString& name) override;
};
