/*
 * Sorts a caught failure into the few errors an administrator is shown, by rethrowing it and
 * matching its type, then the refusal's issue or the HTTP status.
 */
#include "appwrite/management_error.h"

#include "appwrite/access_management_exception.h"
#include "appwrite/appwrite_exception.h"

ManagementError classifyManagementError(std::exception_ptr failure)
{
    try {
        // The pointer must hold an exception: rethrowing a null one is undefined behaviour.
        std::rethrow_exception(failure);
    } catch (const AccessManagementException& e) {
        switch (e.issue()) {
        case AccessManagementIssue::protectedConfiguration:
            return ManagementError::protectedConfiguration;
        case AccessManagementIssue::templateInUse:
            return ManagementError::templateInUse;
        case AccessManagementIssue::missingTemplate:
            return ManagementError::missingTemplate;
        }
    } catch (const AccessFormatError&) {
        return ManagementError::invalidData;
    } catch (const AppwriteException& e) {
        const int status = e.status();
        if (status == 401 || status == 403)
            return ManagementError::permission;
        if (status == 409)
            return ManagementError::conflict;
        // So 404 gives server, while 408, 429 and 503 fall through to network.
        if (status >= 400 && status < 500 && status != 408 && status != 429)
            return ManagementError::server;
        return ManagementError::network;
    } catch (...) {
    }
    // Reached after the catch-all, for exceptions of other types.
    return ManagementError::network;
}
