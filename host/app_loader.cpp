#include "app_loader.h"

#include <cstdio>

#include <QFileInfo>
#include <QLibrary>

#include "host_hooks.h"
#include "title_bar_theme.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#include <climits>
#endif

namespace host {

namespace {
std::string programFolder()
{
#if defined(_WIN32)
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return QFileInfo(QString::fromWCharArray(buffer, static_cast<qsizetype>(n))).absolutePath().toStdString();
#else
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return ".";
    return QFileInfo(QString::fromLocal8Bit(buffer, static_cast<qsizetype>(n))).absolutePath().toStdString();
#endif
}

using EntryPoint = int (*)(int, char**);
using SetHooks = void (*)(const QuorvaneHostHooks*);
} // namespace

std::string applicationCodePath()
{
#if defined(_WIN32)
    return programFolder() + "/data/app.dll";
#else
    return programFolder() + "/data/app.so";
#endif
}

int runApplicationCode(const std::string& path, const std::vector<std::string>& arguments)
{
    QLibrary library(QString::fromStdString(path));
    if (!library.load()) {
        std::fprintf(stderr, "Failed to load the application code: %s\n", library.errorString().toLocal8Bit().constData());
        return 1;
    }
    auto entry = reinterpret_cast<EntryPoint>(library.resolve("quorvaneAppMain"));
    if (!entry) {
        std::fprintf(stderr, "The application code has no entry point.\n");
        return 1;
    }
    if (auto setHooks = reinterpret_cast<SetHooks>(library.resolve("quorvaneSetHostHooks"))) {
        static const QuorvaneHostHooks hooks{1, &applyTitleBarTheme, &applyTitleBarTheme};
        setHooks(&hooks);
    }
    // The entry takes a conventional argument vector: the program name, then the texts.
    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.emplace_back("quorvane");
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return entry(static_cast<int>(owned.size()), argv.data());
    // The library stays loaded until the process ends; Qt's objects live in it.
}

} // namespace host
