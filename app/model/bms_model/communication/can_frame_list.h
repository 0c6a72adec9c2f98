#pragma once
// The CAN frames received since the last request, in arrival order. Clearing keeps the
// frame objects and their data buffers, so once the list has grown to a reply's length the
// reads of a poll allocate nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/bms_model/communication/bms_can_frame.h"

class CanFrameList {
public:
    void clear() { _count = 0; }
    void append(std::uint32_t id, const std::uint8_t* data, std::size_t length, int flag = 1)
    {
        if (_count == _frames.size())
            _frames.emplace_back();
        BmsCanFrame& frame = _frames[_count++];
        frame.id = id;
        frame.flag = flag;
        frame.data.assign(data, data + length);
    }
    void append(const BmsCanFrame& frame) { append(frame.id, frame.data.data(), frame.data.size(), frame.flag); }

    std::size_t size() const { return _count; }
    bool empty() const { return _count == 0; }
    const BmsCanFrame& operator[](std::size_t i) const { return _frames[i]; }
    const BmsCanFrame* begin() const { return _frames.data(); }
    const BmsCanFrame* end() const { return _frames.data() + _count; }
    std::vector<BmsCanFrame> toVector() const { return std::vector<BmsCanFrame>(begin(), end()); }

private:
    std::vector<BmsCanFrame> _frames;
    std::size_t _count = 0;
};
