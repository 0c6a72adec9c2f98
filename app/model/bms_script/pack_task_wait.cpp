#include "model/bms_script/pack_task_wait.h"

PackHostException packRequestTimeoutError()
{
    return {QStringLiteral("TIMEOUT"), QStringLiteral("Host request timed out.")};
}

PackHostException packTaskCancelledError()
{
    return {QStringLiteral("CANCELLED"), QStringLiteral("BMS operation was cancelled.")};
}
