#pragma once
// The real barcode reader with a probe around it: counts the frames it reads, records the
// thread it runs on and can be held at its start until the test releases it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "model/barcode_scan/windows_barcode_decoder.h"

class HeldBarcodeReader {
public:
    WindowsBarcodeDecoder::Reader reader()
    {
        return [this](const CameraFrame& frame) {
            {
                std::unique_lock lock(_mutex);
                ++_calls;
                _thread = std::this_thread::get_id();
                _inside = true;
                _changed.notify_all();
                // Bounded, so that a decode that blocks its own release fails the test, not hangs it.
                _changed.wait_for(lock, std::chrono::seconds(20), [this] { return !_held; });
                _inside = false;
            }
            return WindowsBarcodeDecoder::readBarcode(frame);
        };
    }

    void hold()
    {
        std::lock_guard lock(_mutex);
        _held = true;
    }
    void release()
    {
        std::lock_guard lock(_mutex);
        _held = false;
        _changed.notify_all();
    }
    // Waits (real time) until a read is held inside the reader.
    bool waitInside()
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(20), [this] { return _inside; });
    }
    bool inside()
    {
        std::lock_guard lock(_mutex);
        return _inside;
    }
    int calls()
    {
        std::lock_guard lock(_mutex);
        return _calls;
    }
    std::thread::id thread()
    {
        std::lock_guard lock(_mutex);
        return _thread;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _held = false;
    bool _inside = false;
    int _calls = 0;
    std::thread::id _thread;
};
