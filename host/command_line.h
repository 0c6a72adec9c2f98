#pragma once
// The launch arguments as UTF-8 texts, program name excluded. An argument that is not
// valid text becomes an empty text and keeps its place.
#include <string>
#include <string_view>
#include <vector>

namespace host {
bool isValidUtf8(std::string_view text);
std::vector<std::string> commandLineToUtf8(int argc, char** argv);
#if defined(_WIN32)
// One UTF-16 text to UTF-8; absent, empty or unconvertible (a lone surrogate) gives "".
std::string wideToUtf8(const wchar_t* text);
// The process's own command line (GetCommandLineW), split, program name skipped.
std::vector<std::string> processCommandLineToUtf8();
#endif
} // namespace host
