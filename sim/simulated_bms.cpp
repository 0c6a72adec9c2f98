/*
 * Installs every handler at construction, so a built object answers at once.
 */
#include "simulated_bms.h"

#include "sim_standard_handlers.h"

SimulatedBms::SimulatedBms()
{
    installStandardHandlers(_bms);
    installOtaModuleHandlers(_otaModule, _bms);
}
