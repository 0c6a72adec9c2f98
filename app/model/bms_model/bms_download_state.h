#pragma once
// Progress of a firmware installation as the installation tasks publish it.
#include "model/bms_model/update_step.h"

class BmsDownloadState {
public:
    UpdateStep updateStep = UpdateStep::wait;
    int progress = 0;  // 0..100

    bool operator==(const BmsDownloadState&) const = default;
};
