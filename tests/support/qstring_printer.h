#pragma once
// GoogleTest prints a QString in a failure message as its text in quotes (by default it
// would print the object's bytes).
#include <ostream>

#include <QString>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
