#include "model/bms_model/communication/bms_can_frame.h"

BmsCanFrame::BmsCanFrame()
{
    setSrcOffset(0);
    setSrcID(kHostNode);
    setDestID(kBmsNode);
}
