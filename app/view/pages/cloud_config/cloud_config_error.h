#pragma once
// The message a user sees for a failure of a cloud configuration operation.
#include <exception>

#include <QString>

// A CloudConfigException by its code; any other failure reads as an invalid configuration.
QString cloudConfigError(std::exception_ptr failure);
QString cloudConfigErrorForCode(const QString& code);
