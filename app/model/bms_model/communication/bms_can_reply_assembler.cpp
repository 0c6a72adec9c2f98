#include "model/bms_model/communication/bms_can_reply_assembler.h"

#include "model/bms_model/communication/bms_can_frame_tool.h"

bool BmsCanReplyAssembler::add(const BmsCanFrame& frame)
{
    if (_complete)
        return true;
    if (!BmsCanFrameTool::isBmsDataFrame(frame))
        return false;
    const std::uint32_t seg = frame.segFlag();
    if (seg == BmsCanFrame::single || seg == BmsCanFrame::first)
        _buffer.assign({0x3A, 0x06, 0x03});
    else if (_buffer.empty())
        return false; // a later segment of a reply whose start was not received
    _buffer.insert(_buffer.end(), frame.data.begin(), frame.data.end());
    if (seg != BmsCanFrame::single && seg != BmsCanFrame::last)
        return false;
    const std::size_t n = _buffer.size();
    if (n < 8)
        return false;
    const std::uint16_t canSum = BmsCanFrameTool::sum16(_buffer, 3, n - 2);
    if (_buffer[n - 2] != (canSum >> 8) || _buffer[n - 1] != (canSum & 0xFF))
        return false; // keep assembling: the buffer is not reset
    const std::uint16_t serialSum = BmsCanFrameTool::sum16(_buffer, 1, n - 2);
    _buffer[n - 2] = static_cast<std::uint8_t>(serialSum >> 8);
    _buffer[n - 1] = static_cast<std::uint8_t>(serialSum & 0xFF);
    _buffer.push_back(0x0D);
    _buffer.push_back(0x0A);
    _complete = true;
    return true;
}
