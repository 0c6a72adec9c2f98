/*
 * Turns each installation step into the fixed text used for it, the prefixed form being built from
 * the plain one, as in "UpdateStep.eraseMcu".
 */
#include "model/bms_model/update_step.h"

QString updateStepName(UpdateStep step)
{
    switch (step) {
    case UpdateStep::wait:
        return QStringLiteral("wait");
    case UpdateStep::init:
        return QStringLiteral("init");
    case UpdateStep::eraseBle:
        return QStringLiteral("eraseBle");
    case UpdateStep::downloadBle:
        return QStringLiteral("downloadBle");
    case UpdateStep::checkCrcBle:
        return QStringLiteral("checkCrcBle");
    case UpdateStep::gotoBootMcu:
        return QStringLiteral("gotoBootMcu");
    case UpdateStep::eraseMcu:
        return QStringLiteral("eraseMcu");
    case UpdateStep::downloadMcu:
        return QStringLiteral("downloadMcu");
    case UpdateStep::checkMcu:
        return QStringLiteral("checkMcu");
    case UpdateStep::success:
        return QStringLiteral("success");
    // Leaves the switch for the shared return below, which also catches a value outside the enum.
    // With no default label, compilers can warn when a new step is left out.
    case UpdateStep::error:
        break;
    }
    return QStringLiteral("error");
}

QString updateStepText(UpdateStep step)
{
    return QStringLiteral("UpdateStep.") + updateStepName(step);
}
