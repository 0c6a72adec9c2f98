#pragma once
// The steps of a firmware installation, in the order they run.
#include <QString>

enum class UpdateStep {
    wait,
    init,
    eraseBle,
    downloadBle,
    checkCrcBle,
    gotoBootMcu,
    eraseMcu,
    downloadMcu,
    checkMcu,
    success,
    error,
};

// The step's name, for example "eraseMcu".
QString updateStepName(UpdateStep step);
// "UpdateStep." followed by the name, as operation records carry it.
QString updateStepText(UpdateStep step);
