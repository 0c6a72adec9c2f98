#pragma once
// A management request refused by the rules that keep management rights and the guest
// configuration out of the application's reach, or that keep the records consistent.
#include <stdexcept>

enum class AccessManagementIssue { protectedConfiguration, templateInUse, missingTemplate };

class AccessManagementException : public std::runtime_error {
public:
    explicit AccessManagementException(AccessManagementIssue issue)
        : std::runtime_error("access management refused"), _issue(issue)
    {
    }
    AccessManagementIssue issue() const { return _issue; }

private:
    AccessManagementIssue _issue;
};
