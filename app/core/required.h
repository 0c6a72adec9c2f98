#pragma once
// Collaborators are handed in by whoever builds an object (the composition root in the
// application, the fixture in a test); a missing one is a wiring fault, found at once.
#include <stdexcept>
#include <string>

template<typename T>
T& required(T* collaborator, const char* what)
{
    if (!collaborator)
        throw std::invalid_argument(std::string(what) + " was not provided");
    return *collaborator;
}
