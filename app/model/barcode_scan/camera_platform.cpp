#include "model/barcode_scan/camera_platform.h"

#include <QDir>

#include "model/barcode_scan/qt_camera_platform.h"
#include "model/barcode_scan/still_image_camera_platform.h"

namespace {
CameraPlatform* g_installed = nullptr;

CameraPlatform& defaultPlatform()
{
    static const std::unique_ptr<CameraPlatform> platform = []() -> std::unique_ptr<CameraPlatform> {
        const QString images = qEnvironmentVariable("QUORVANE_CAMERA_IMAGES");
        if (!images.isEmpty())
            return std::make_unique<StillImageCameraPlatform>(images.split(QDir::listSeparator(), Qt::SkipEmptyParts));
        return std::make_unique<QtCameraPlatform>();
    }();
    return *platform;
}
} // namespace

CameraPlatform& CameraPlatform::instance() { return g_installed ? *g_installed : defaultPlatform(); }

void CameraPlatform::setInstance(CameraPlatform* platform) { g_installed = platform; }
