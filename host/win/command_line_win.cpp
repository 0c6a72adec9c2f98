// Windows: the arguments come from the wide command line, converted strictly.
#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>

#include "../command_line.h"

namespace host {

std::string wideToUtf8(const wchar_t* text)
{
    if (!text)
        return {};
    const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 1)
        return {}; // empty, or an invalid sequence such as a lone surrogate
    std::string out(static_cast<std::size_t>(needed - 1), '\0');
    const int length = static_cast<int>(wcslen(text));
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, out.data(), needed - 1, nullptr, nullptr) == 0)
        return {};
    return out;
}

std::vector<std::string> processCommandLineToUtf8()
{
    std::vector<std::string> out;
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args)
        return out;
    for (int i = 1; i < count; ++i)
        out.push_back(wideToUtf8(args[i]));
    LocalFree(args);
    return out;
}

} // namespace host
#endif
