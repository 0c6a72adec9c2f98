/*
 * Puts the handlers of all five command groups on one simulator.
 */
#include "sim_standard_handlers.h"

void installStandardHandlers(BmsSimulator& sim)
{
    installLiveDataHandlers(sim);
    installBatteryInfoHandlers(sim);
    installConfigHandlers(sim);
    installMaintenanceHandlers(sim);
    installBootLoaderHandlers(sim);
}
