#pragma once
// Shared by the fuzz harnesses: a Qt application for the code that needs one, and a check
// that ends the run with a message (libFuzzer keeps the input that caused it).
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>

namespace fuzz {

inline void require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

// Created once per process; event loops, timers and QCoro need it.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

} // namespace fuzz
