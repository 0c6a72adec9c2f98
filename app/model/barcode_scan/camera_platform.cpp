#include "model/barcode_scan/camera_platform.h"

#include <QDir>

#include "model/barcode_scan/camera_capture.h"
#include "model/barcode_scan/camera_error.h"
#include "model/barcode_scan/still_image_camera_platform.h"
#include "tools/app_library_path.h"

namespace {
CameraPlatform* g_installed = nullptr;

// Stands in when the camera library cannot be loaded: every call reports why.
class MissingCameraPlatform final : public CameraPlatform {
public:
    explicit MissingCameraPlatform(QString reason) : _reason(std::move(reason)) {}
    QStringList availableCameras() override { throw CameraError(QStringLiteral("camera_error"), _reason); }
    std::unique_ptr<CameraCapture> open(const QString&) override
    {
        throw CameraError(QStringLiteral("camera_error"), _reason);
    }

private:
    QString _reason;
};

std::unique_ptr<CameraPlatform> loadQtPlatform()
{
    QString why;
    const auto factory =
        AppLibraryPath::entry<CameraPlatformFactory>(QStringLiteral("qtcamera.so"), kCameraPlatformFactoryName, why);
    if (!factory)
        return std::make_unique<MissingCameraPlatform>(QStringLiteral("The camera library could not be loaded: %1").arg(why));
    return std::unique_ptr<CameraPlatform>(factory()); // the library stays loaded until the process ends
}

CameraPlatform& defaultPlatform()
{
    static const std::unique_ptr<CameraPlatform> platform = []() -> std::unique_ptr<CameraPlatform> {
        const QString images = qEnvironmentVariable("QUORVANE_CAMERA_IMAGES");
        if (!images.isEmpty())
            return std::make_unique<StillImageCameraPlatform>(images.split(QDir::listSeparator(), Qt::SkipEmptyParts));
        return loadQtPlatform();
    }();
    return *platform;
}
} // namespace

CameraPlatform& CameraPlatform::instance() { return g_installed ? *g_installed : defaultPlatform(); }

void CameraPlatform::setInstance(CameraPlatform* platform) { g_installed = platform; }
