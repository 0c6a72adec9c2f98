#include "model/barcode_scan/barcode_scan_camera.h"

#include <ZXing/ReadBarcode.h>

#include "core/clock.h"
#include "model/barcode_scan/camera_frame_source.h"

namespace {
BarcodeScanCamera::FrameSourceFactory& frameSourceFactory()
{
    static BarcodeScanCamera::FrameSourceFactory factory;
    return factory;
}
} // namespace

BarcodeScanCamera::BarcodeScanCamera(std::unique_ptr<BarcodeFrameSource> source, QObject* parent)
    : QObject(parent), _source(std::move(source))
{
    connect(_source.get(), &BarcodeFrameSource::frameArrived, this, &BarcodeScanCamera::onFrame);
    connect(_source.get(), &BarcodeFrameSource::failed, this, &BarcodeScanCamera::failed);
}

BarcodeScanCamera::~BarcodeScanCamera() = default;

void BarcodeScanCamera::start(int cameraIndex)
{
    _running = true;
    _source->start(cameraIndex);
}

void BarcodeScanCamera::stop()
{
    _running = false;
    _source->stop();
}

void BarcodeScanCamera::onFrame(const QImage& frame)
{
    if (!_running)
        return;
    Q_EMIT frameArrived(frame);
    const qint64 now = Clock::instance().steadyMs();
    if (now - _lastDecodeMs < kDecodeIntervalMs)
        return;
    _lastDecodeMs = now;
    const QString text = decode(frame);
    if (!text.isEmpty())
        Q_EMIT decoded(text);
}

QString BarcodeScanCamera::decode(const QImage& image)
{
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    if (gray.isNull())
        return {};
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Any);
    hints.setTryHarder(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return {};
    return QString::fromStdString(result.text());
}

void BarcodeScanCamera::setFrameSourceFactory(FrameSourceFactory factory) { frameSourceFactory() = std::move(factory); }

std::unique_ptr<BarcodeScanCamera> createBarcodeScanCamera()
{
    const auto& factory = frameSourceFactory();
    std::unique_ptr<BarcodeFrameSource> source = factory ? factory() : std::make_unique<CameraFrameSource>();
    return std::make_unique<BarcodeScanCamera>(std::move(source));
}
