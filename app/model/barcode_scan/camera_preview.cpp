#include "model/barcode_scan/camera_preview.h"

#include <QPainter>

#include "model/barcode_scan/camera_capture.h"
#include "model/barcode_scan/windows_barcode_scan_camera.h"

CameraPreview::CameraPreview(WindowsBarcodeScanCamera* camera, QWidget* parent) : QWidget(parent), _camera(camera)
{
    setObjectName(QStringLiteral("camera-preview"));
    setMinimumSize(160, 120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    if (_camera)
        connect(_camera, &WindowsBarcodeScanCamera::captureChanged, this, &CameraPreview::follow);
    follow();
}

void CameraPreview::follow()
{
    disconnect(_frames);
    if (CameraCapture* capture = _camera ? _camera->capture() : nullptr)
        _frames = connect(capture, &CameraCapture::previewChanged, this, qOverload<>(&QWidget::update));
    update();
}

void CameraPreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    CameraCapture* capture = _camera ? _camera->capture() : nullptr;
    if (!capture || !capture->initialized())
        return;
    const QImage picture = capture->previewImage();
    if (picture.isNull())
        return;
    const QSize size = picture.size().scaled(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, picture);
}
