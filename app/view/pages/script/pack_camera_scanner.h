#pragma once
// A pack page's camera scan: opens the camera scan page over the window, gives the first
// decoded text (or nothing when the user closes the page) and closes the camera and the
// page when the pack session ends. One scan at a time in the whole application.
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "model/bms_script/pack_request_context.h"

class BarcodeScanViewModel;
class QWidget;

class PackCameraScanner {
public:
    using ScanModelFactory = std::function<std::unique_ptr<BarcodeScanViewModel>()>;

    // By default each scan gets a new model around a new camera.
    explicit PackCameraScanner(ScanModelFactory createScanModel = {});
    ~PackCameraScanner();
    PackCameraScanner(const PackCameraScanner&) = delete;
    PackCameraScanner& operator=(const PackCameraScanner&) = delete;

    // Fails "SESSION_CLOSED" when the context is or becomes inactive, "BUSY" while any
    // scan is open.
    QCoro::Task<std::optional<QString>> scan(QWidget* place, PackRequestContext context);
    // Closes this scanner's open scan, if any; never fails.
    void cancel();
    bool scanOpen() const { return bool(_closeCurrent); }

    // The scanner whose scan is open, or null.
    static PackCameraScanner* activeScanner();

private:
    ScanModelFactory _createScanModel;
    std::function<void()> _closeCurrent;
    std::shared_ptr<int> _lifetime = std::make_shared<int>(0);
};
