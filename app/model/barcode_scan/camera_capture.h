#pragma once
// One opened camera: initialised once, then streaming frames until it is closed. The
// platform layer behind the scan camera; tests put a fake that plays prepared frames.
#include <QImage>
#include <QObject>
#include <qcoro/qcorotask.h>

#include "model/barcode_scan/camera_frame.h"

class CameraCapture : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens the device; throws CameraError.
    virtual QCoro::Task<void> initialize() = 0;
    virtual bool initialized() const = 0;
    // Starts reporting frames with frameReady; throws CameraError.
    virtual void startFrameStream() = 0;
    virtual bool streamingFrames() const = 0;
    // Throws CameraError.
    virtual QCoro::Task<void> stopFrameStream() = 0;
    // Releases the device; the capture is not used afterwards.
    virtual QCoro::Task<void> close() = 0;

    // The latest frame as bytes, converted only when asked for (most frames are never decoded).
    virtual CameraFrame currentFrame() const = 0;
    // The latest picture for the preview; null before the first frame.
    virtual QImage previewImage() const = 0;

Q_SIGNALS:
    // A new frame is available (while streaming) or the preview picture changed.
    void frameReady();
    void previewChanged();
    // A failure while open, in the platform's words.
    void errorOccurred(const QString& description);
};
