#pragma once
// Cameras for tests: the names to list, and captures that play the frames the test gives
// them, on demand. A start can be held at its initialisation, and any step can fail with
// a camera error, so tests reach every branch of the scan camera and its model.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QStringList>

#include "core/async_one_shot.h"
#include "model/barcode_scan/camera_capture.h"
#include "model/barcode_scan/camera_error.h"
#include "model/barcode_scan/camera_platform.h"

class FakeCameraCapture;

class FakeCameraPlatform final : public CameraPlatform {
public:
    explicit FakeCameraPlatform(QStringList cameras = {QStringLiteral("Desk camera")}) : cameras(std::move(cameras)) {}

    QStringList availableCameras() override;
    std::unique_ptr<CameraCapture> open(const QString& name) override;

    // The capture opened last, while it exists.
    FakeCameraCapture* capture() const { return _last; }
    // True while a capture streams frames.
    bool streaming() const;
    // Plays a frame (and its picture for the preview) on the open capture, if any.
    void play(const CameraFrame& frame, const QImage& picture = {});

    QStringList cameras;
    std::optional<CameraError> listError;
    std::optional<CameraError> initializeError;
    std::optional<CameraError> stopStreamError;
    std::optional<std::string> openFailure; // thrown as std::runtime_error
    // While set and not yet resolved, ending the frame stream waits for it.
    std::optional<AsyncOneShot<>> stopStreamGate;
    // While set and not yet resolved, initialisation waits for it.
    std::optional<AsyncOneShot<>> initializeGate;

    QStringList opened;     // camera names, one per open
    int closes = 0;
    int streamStops = 0;

private:
    QPointer<FakeCameraCapture> _last;
};

class FakeCameraCapture final : public CameraCapture {
    Q_OBJECT
public:
    FakeCameraCapture(FakeCameraPlatform& platform, QString name) : _platform(platform), _name(std::move(name)) {}

    const QString& name() const { return _name; }
    QCoro::Task<void> initialize() override;
    bool initialized() const override { return _initialized; }
    void startFrameStream() override { _streaming = true; }
    bool streamingFrames() const override { return _streaming; }
    QCoro::Task<void> stopFrameStream() override;
    QCoro::Task<void> close() override;
    CameraFrame currentFrame() const override { return _frame; }
    QImage previewImage() const override { return _picture; }

    void play(const CameraFrame& frame, const QImage& picture = {});
    void fail(const QString& description) { Q_EMIT errorOccurred(description); }
    bool closed() const { return _closed; }

private:
    FakeCameraPlatform& _platform;
    QString _name;
    CameraFrame _frame;
    QImage _picture;
    bool _initialized = false;
    bool _streaming = false;
    bool _closed = false;
};
