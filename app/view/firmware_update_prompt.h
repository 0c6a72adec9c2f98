#pragma once
// The dialog that offers a firmware update found for the connected BMS: the current and the
// offered version and the firmware model, answered with "Update Now" or "Update Later".
#include <qcoro/qcorotask.h>

struct FirmwareUpdateOffer;
class QWidget;

class FirmwareUpdatePrompt {
public:
    // True when the user chose to update now. A tap outside does not close it.
    static QCoro::Task<bool> ask(QWidget* context, const FirmwareUpdateOffer& offer);
};
