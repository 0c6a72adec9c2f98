/*
 * Holds the single shared set of start-up calls, created on first use.
 */
#include "view/startup_services.h"

StartupServices& StartupServices::instance()
{
    static StartupServices services;
    return services;
}
