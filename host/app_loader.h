#pragma once
// Finds the application code in the program's data folder and runs its entry point.
#include <string>
#include <vector>

namespace host {
// <folder of the program>/data/app.so (app.dll on Windows).
std::string applicationCodePath();
// Loads the application code and runs its entry with the arguments; returns its exit
// code, or 1 when the code cannot be loaded (the reason goes to standard error).
int runApplicationCode(const std::string& path, const std::vector<std::string>& arguments);
} // namespace host
