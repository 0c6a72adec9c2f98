#pragma once
// The message of a caught exception, for logs.
#include <exception>

#include <QString>

// what() of a std::exception, "unknown error" for anything else.
QString exceptionText(const std::exception_ptr& error);
