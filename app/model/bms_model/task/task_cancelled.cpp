/*
 * Builds the one shared cancellation exception on first use, thread-safely.
 */
#include "model/bms_model/task/task_cancelled.h"

const TaskCancelled& TaskCancelled::instance()
{
    static const TaskCancelled cancelled;
    return cancelled;
}
