#pragma once
// What an administrator is told about a failed management request, and how any failure of
// the management work maps onto it.
#include <exception>

enum class ManagementError {
    permission,
    network,
    invalidData,
    protectedConfiguration,
    templateInUse,
    missingTemplate,
    conflict,
    server,
};

// A management refusal: the error of the same name. A format error of the stored records:
// invalidData. A backend refusal: 401/403 permission, 409 conflict, other 4xx (not 408 or
// 429) server. Everything else (no answer, 408, 429, 5xx, time-outs): network.
ManagementError classifyManagementError(std::exception_ptr failure);
