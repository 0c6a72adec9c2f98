#pragma once
// Decodes camera frames with zxing-cpp on a background worker of its own: the frame goes
// to the worker, the text comes back to the awaiting coroutine on the UI loop.
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "model/barcode_scan/camera_frame.h"

class WindowsBarcodeDecoder {
public:
    // Reads one checked frame; runs on the worker.
    using Reader = std::function<std::optional<QString>(const CameraFrame& frame)>;

    explicit WindowsBarcodeDecoder(Reader read = readBarcode);
    ~WindowsBarcodeDecoder();
    WindowsBarcodeDecoder(const WindowsBarcodeDecoder&) = delete;
    WindowsBarcodeDecoder& operator=(const WindowsBarcodeDecoder&) = delete;

    bool started() const { return _started; }
    // Starts the worker once.
    void start();
    // Ends the worker when it runs; frames still waiting for it decode to nothing.
    void stop();
    // Nothing while stopped or for a pixel format the decoder cannot read; throws
    // std::invalid_argument "Incomplete camera frame." for a frame whose first plane is
    // smaller than its size says.
    QCoro::Task<std::optional<QString>> decode(CameraFrame frame);

    // Every format, no extra effort, rotated codes tried, no downscaling, one symbol; the
    // text of a valid result that is not empty.
    static std::optional<QString> readBarcode(const CameraFrame& frame);

    class Worker;

private:
    bool _started = false;
    Reader _read;
    std::shared_ptr<Worker> _worker;
};
