#include "model/barcode_scan/camera_frame_source.h"

#include <QCamera>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

CameraFrameSource::CameraFrameSource(QObject* parent)
    : BarcodeFrameSource(parent), _session(std::make_unique<QMediaCaptureSession>()), _sink(new QVideoSink(this))
{
    _session->setVideoSink(_sink);
    connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        if (frame.isValid())
            Q_EMIT frameArrived(frame.toImage());
    });
}

CameraFrameSource::~CameraFrameSource()
{
    if (_camera)
        _camera->stop();
}

QStringList CameraFrameSource::cameras() const
{
    QStringList names;
    for (const QCameraDevice& device : QMediaDevices::videoInputs())
        names << device.description();
    return names;
}

void CameraFrameSource::start(int cameraIndex)
{
    const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
    if (devices.isEmpty()) {
        Q_EMIT failed(BarcodeCameraProblem::noCamera);
        return;
    }
    if (_camera)
        _camera->stop();
    _camera = std::make_unique<QCamera>(devices.value(cameraIndex, devices.first()));
    connect(_camera.get(), &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString&) {
        if (error != QCamera::NoError)
            Q_EMIT failed(BarcodeCameraProblem::unavailable);
    });
    _session->setCamera(_camera.get());
    _camera->start();
}

void CameraFrameSource::stop()
{
    if (_camera)
        _camera->stop();
    _session->setCamera(nullptr);
    _camera.reset();
}
