#pragma once
// The state of one camera scan: the cameras, the chosen one, a camera problem and the
// first decoded text. close() stops the camera for good.
#include <exception>
#include <memory>
#include <optional>

#include <QObject>
#include <QStringList>

#include "model/barcode_scan/barcode_scan_camera.h"

class BarcodeScanViewModel : public QObject {
    Q_OBJECT
public:
    explicit BarcodeScanViewModel(std::unique_ptr<BarcodeScanCamera> camera, QObject* parent = nullptr);
    ~BarcodeScanViewModel() override;

    QStringList cameras() const { return _cameras; }
    int selectedCamera() const { return _selected; }
    std::optional<BarcodeCameraProblem> problem() const { return _problem; }
    bool closed() const { return _closed; }
    const QImage& lastFrame() const { return _lastFrame; }

    // Starts (or restarts, after a problem) the chosen camera; nothing once closed.
    void start();
    void selectCamera(int index);
    // Stops the camera for good. The first call does the work; later calls give the same
    // result (they throw again when stopping failed).
    void close();
    // Closes, ignoring failures, and lets the camera go.
    void dispose();

Q_SIGNALS:
    void changed();
    void frameChanged();
    // The first decoded text; the camera goes on until closed.
    void decoded(const QString& text);

private:
    std::unique_ptr<BarcodeScanCamera> _camera;
    QStringList _cameras;
    int _selected = 0;
    std::optional<BarcodeCameraProblem> _problem;
    bool _closed = false;
    bool _decoded = false;
    std::exception_ptr _closeError;
    QImage _lastFrame;
};
