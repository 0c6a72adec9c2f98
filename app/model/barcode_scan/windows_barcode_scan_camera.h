#pragma once
// The camera of a barcode scan: opens a camera of the platform, streams its frames and
// hands at most one frame every 200 ms to the decoder, never more than one at a time.
// Every start and stop raises the generation; frames and texts of an older one are dropped.
#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "core/shared_future.h"
#include "model/barcode_scan/barcode_scan_camera_choice.h"
#include "model/barcode_scan/barcode_scan_issue.h"
#include "model/barcode_scan/windows_barcode_decoder.h"

class CameraCapture;
class CameraPlatform;
class QWidget;

class WindowsBarcodeScanCamera : public QObject {
    Q_OBJECT
public:
    using CodeHandler = std::function<void(const QString& text)>;
    using IssueHandler = std::function<void(BarcodeScanIssue issue)>;

    static constexpr qint64 kDecodeSpacingMs = 200;

    explicit WindowsBarcodeScanCamera(CameraPlatform& platform,
                                      WindowsBarcodeDecoder::Reader read = WindowsBarcodeDecoder::readBarcode,
                                      QObject* parent = nullptr);
    ~WindowsBarcodeScanCamera() override;

    QList<BarcodeScanCameraChoice> cameras() const { return barcodeScanCameraChoices(_cameraList); }
    std::optional<QString> selectedCameraId() const { return _selectedCameraId; }
    // The open capture, or null.
    CameraCapture* capture() const { return _capture.get(); }
    int generation() const { return _generation; }
    // A frame is with the decoder.
    bool decoding() const { return _pendingDecode.has_value(); }

    // Opens the requested camera (else the one last started, else the first) and scans.
    // Fails with BarcodeScanException for a camera error; other errors pass unchanged.
    QCoro::Task<void> start(CodeHandler onCode, std::optional<QString> cameraId, IssueHandler onIssue);
    // Ends the stream, waits for the frame being decoded, stops the decoder and closes the
    // capture; a failure to end the stream is passed on after the rest is done.
    QCoro::Task<void> stop();
    // The live picture of this camera, whichever capture is open.
    QWidget* buildPreview(QWidget* parent) const;

Q_SIGNALS:
    // A capture was opened and initialised, or taken away.
    void captureChanged();

private:
    QCoro::Task<void> openCapture(int generation, CodeHandler onCode, std::optional<QString> cameraId,
                                  IssueHandler onIssue);
    void onFrame(int generation, const CodeHandler& onCode);
    static QCoro::Task<void> decodeFrame(QPointer<WindowsBarcodeScanCamera> self, CameraFrame frame, int generation,
                                         CodeHandler onCode, SharedFuture<bool> done);
    qint64 clockMs() const;

    CameraPlatform& _platform;
    WindowsBarcodeDecoder _decoder;
    std::unique_ptr<CameraCapture, void (*)(CameraCapture*)> _capture;
    QStringList _cameraList;
    std::optional<QString> _selectedCameraId;
    int _generation = 0;
    std::optional<SharedFuture<bool>> _pendingDecode;
    qint64 _clockStartMs;
    qint64 _lastDecodeMs = -kDecodeSpacingMs;
};

// A new camera on the machine's cameras (or the platform installed in their place).
std::unique_ptr<WindowsBarcodeScanCamera> createBarcodeScanCamera();
