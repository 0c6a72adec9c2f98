#pragma once
// A camera for barcode scanning: streams frames and decodes at most one frame every 200 ms
// with every barcode format.
#include <functional>
#include <memory>

#include <QImage>
#include <QObject>
#include <QString>

#include "model/barcode_scan/barcode_frame_source.h"

class BarcodeScanCamera : public QObject {
    Q_OBJECT
public:
    explicit BarcodeScanCamera(std::unique_ptr<BarcodeFrameSource> source, QObject* parent = nullptr);
    ~BarcodeScanCamera() override;

    QStringList cameras() const { return _source->cameras(); }
    void start(int cameraIndex);
    void stop();
    bool running() const { return _running; }

    // The text of the first barcode in the picture, or an empty text.
    static QString decode(const QImage& image);

    static constexpr qint64 kDecodeIntervalMs = 200;

    using FrameSourceFactory = std::function<std::unique_ptr<BarcodeFrameSource>()>;
    // Replaces where new cameras take their frames from (null restores the machine's cameras).
    static void setFrameSourceFactory(FrameSourceFactory factory);

Q_SIGNALS:
    void frameArrived(const QImage& frame);
    void decoded(const QString& text);
    void failed(BarcodeCameraProblem problem);

private:
    void onFrame(const QImage& frame);

    std::unique_ptr<BarcodeFrameSource> _source;
    bool _running = false;
    qint64 _lastDecodeMs = -kDecodeIntervalMs;
};

// A new camera for barcode scanning.
std::unique_ptr<BarcodeScanCamera> createBarcodeScanCamera();
