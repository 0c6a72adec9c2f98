#include "qt_camera_platform.h"

#include <QCameraDevice>
#include <QHash>
#include <QMediaDevices>

#include "model/barcode_scan/camera_error.h"
#include "qt_camera_capture.h"

namespace {
// Cameras named by their description; two of the same model get their device id after
// the description, so each name opens one camera and the chooser can number them.
QList<std::pair<QString, QCameraDevice>> namedCameras()
{
    const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
    QHash<QString, int> count;
    for (const QCameraDevice& device : devices)
        ++count[device.description()];
    QList<std::pair<QString, QCameraDevice>> named;
    for (const QCameraDevice& device : devices) {
        QString name = device.description();
        if (count.value(name) > 1)
            name += QStringLiteral(" (%1)").arg(QString::fromUtf8(device.id()));
        named.append({name, device});
    }
    return named;
}
} // namespace

QStringList QtCameraPlatform::availableCameras()
{
    QStringList names;
    for (const auto& [name, device] : namedCameras())
        names << name;
    return names;
}

std::unique_ptr<CameraCapture> QtCameraPlatform::open(const QString& name)
{
    for (const auto& [cameraName, device] : namedCameras())
        if (cameraName == name)
            return std::make_unique<QtCameraCapture>(device);
    throw CameraError(QStringLiteral("camera_not_found"), QStringLiteral("The camera %1 is gone.").arg(name));
}

extern "C" Q_DECL_EXPORT CameraPlatform* quorvaneCreateQtCameraPlatform()
{
    return new QtCameraPlatform;
}
