/*
 * Runs one camera through Qt Multimedia and hands out its newest frame on demand. The sink's
 * handler stores each valid frame in _latest and signals it; currentFrame() and previewImage()
 * convert that stored frame when called. initialize() has to come first, since it creates the
 * QCamera and waits until it is active, and close() stops the camera and drops the frame.
 * _streaming gates only frameReady, so previewChanged goes on while the stream is stopped.
 */
#include "qt_camera_capture.h"

#include <cstdlib>
#include <limits>

#include <QCamera>
#include <QMediaCaptureSession>
#include <QVideoSink>

#include "core/async_one_shot.h"
#include "model/barcode_scan/camera_error.h"

namespace {
constexpr Millis kStartLimit(10000);

// A medium resolution: the format nearest to 640 x 480.
QCameraFormat mediumFormat(const QCameraDevice& device)
{
    QCameraFormat best;
    // The largest possible start value lets the first listed format win; a device that lists none
    // gives back a null format.
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (const QCameraFormat& format : device.videoFormats()) {
        const QSize size = format.resolution();
        // Pixel counts are compared, not shapes: 320 x 240 is 230400 away from 307200 and 1280 x
        // 720 is 614400 away, so the smaller one wins. On a tie the format listed first stays.
        const qint64 distance = std::llabs(qint64(size.width()) * size.height() - 640 * 480);
        if (distance < bestDistance) {
            best = format;
            bestDistance = distance;
        }
    }
    return best;
}

// Formats are grouped by what their first plane holds, as currentFrame() copies no other. YUV420P
// and YV12, for instance, differ only in the order of their colour planes.
CameraPixelFormat pixelFormatOf(QVideoFrameFormat::PixelFormat format)
{
    switch (format) {
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRX8888:
        return CameraPixelFormat::bgra8888;
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YV12:
        return CameraPixelFormat::yuv420;
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
        return CameraPixelFormat::nv12;
    case QVideoFrameFormat::Format_Y8:
        return CameraPixelFormat::gray8;
    default:
        return CameraPixelFormat::unknown;
    }
}
} // namespace

QtCameraCapture::QtCameraCapture(QCameraDevice device)
    : _device(std::move(device)), _session(std::make_unique<QMediaCaptureSession>()), _sink(new QVideoSink(this))
{
    _session->setVideoSink(_sink);
    connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        if (!frame.isValid())
            return;
        _latest = frame;
        // Only a mark is set here, so several frames between two previewImage() calls cost one
        // conversion.
        _previewStale = true;
        Q_EMIT previewChanged();
        if (_streaming)
            Q_EMIT frameReady();
    });
}

QtCameraCapture::~QtCameraCapture()
{
    if (_camera)
        _camera->stop();
}

QCoro::Task<void> QtCameraCapture::initialize()
{
    _camera = std::make_unique<QCamera>(_device);
    if (const QCameraFormat format = mediumFormat(_device); !format.isNull())
        _camera->setCameraFormat(format);
    _session->setCamera(_camera.get());

    AsyncOneShot<bool> started;
    {
        // Both connections below end with this object, on success and on a throw alike, so later
        // signals no longer reach started.
        QObject context;
        connect(_camera.get(), &QCamera::activeChanged, &context, [started](bool active) mutable {
            if (active)
                started.resolve(true);
        });
        connect(_camera.get(), &QCamera::errorOccurred, &context,
                [started](QCamera::Error error, const QString& description) mutable {
                    if (error != QCamera::NoError)
                        started.fail(std::make_exception_ptr(CameraError(QStringLiteral("camera_error"), description)));
                });
        // Started only after both handlers are connected, or a signal emitted inside start() would
        // be lost.
        _camera->start();
        const std::optional<bool> came = co_await started.wait(kStartLimit);
        if (!came)
            throw CameraError(QStringLiteral("camera_timeout"), QStringLiteral("The camera did not start."));
    }
    _initialized = true;
    // From here on an error has no waiting caller to throw to, so it goes out as a signal.
    connect(_camera.get(), &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString& description) {
        if (error != QCamera::NoError)
            Q_EMIT errorOccurred(description);
    });
}

QCoro::Task<void> QtCameraCapture::stopFrameStream()
{
    _streaming = false;
    co_return;
}

QCoro::Task<void> QtCameraCapture::close()
{
    _streaming = false;
    _initialized = false;
    if (_camera) {
        _camera->disconnect(this);
        _camera->stop();
    }
    _session->setCamera(nullptr);
    _latest = {};
    co_return;
}

CameraFrame QtCameraCapture::currentFrame() const
{
    QVideoFrame frame = _latest;
    if (!frame.isValid())
        return {};
    const CameraPixelFormat format = pixelFormatOf(frame.pixelFormat());
    if (format == CameraPixelFormat::unknown)
        return CameraFrame::fromImage(frame.toImage());
    // The pixel bytes can be read only while the frame is mapped; if mapping fails, the caller
    // gets an empty frame.
    if (!frame.map(QVideoFrame::ReadOnly))
        return {};
    // Only the first plane is read: the colour planes of YUV frames play no part in decoding.
    CameraFrame out;
    out.format = format;
    out.width = frame.width();
    out.height = frame.height();
    // QByteArray copies the bytes, which has to happen before unmap(). The line stride goes along
    // because rows may be padded beyond the width.
    out.planes.push_back({QByteArray(reinterpret_cast<const char*>(frame.bits(0)), frame.mappedBytes(0)),
                          frame.bytesPerLine(0)});
    frame.unmap();
    return out;
}

QImage QtCameraCapture::previewImage() const
{
    if (_previewStale) {
        _preview = _latest.isValid() ? _latest.toImage() : QImage();
        _previewStale = false;
    }
    return _preview;
}
