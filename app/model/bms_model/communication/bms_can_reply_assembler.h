#pragma once
// Builds the serial reply frame from the CAN frames of the BMS as they arrive, one frame at
// a time: ":" 06 03, the payload of each data segment from a first (or single) one on, and
// once a last (or single) segment closes a payload whose CAN checksum holds, the serial
// checksum and CR LF. A segment that closes a payload with a wrong checksum does not start
// over: assembly goes on with the next segments. Frames after a complete reply are ignored
// until reset.
#include "core/bytes.h"
#include "model/bms_model/communication/bms_can_frame.h"

class BmsCanReplyAssembler {
public:
    // Forgets everything (the buffer keeps its capacity).
    void reset()
    {
        _buffer.clear();
        _complete = false;
    }
    // Takes the next received frame; true once the reply is complete.
    bool add(const BmsCanFrame& frame);
    bool complete() const { return _complete; }
    // The complete reply frame (empty before).
    const Bytes& reply() const { return _complete ? _buffer : _none; }

private:
    Bytes _buffer;
    bool _complete = false;
    static inline const Bytes _none{};
};
