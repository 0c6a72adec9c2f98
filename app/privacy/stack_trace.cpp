/*
 * Walks the calling thread's stack and turns each address into a named frame, marked as ours when
 * it lies in the same module as this code.
 */
#include "privacy/stack_trace.h"

#include <memory>
#include <string>

#if __has_include(<execinfo.h>) && __has_include(<dlfcn.h>) && __has_include(<cxxabi.h>)
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#define QUORVANE_HAS_STACK_WALK 1
#endif

namespace {
#ifdef QUORVANE_HAS_STACK_WALK
// Address of a symbol in this library, to tell our frames from the toolkit's.
const void* ownModule()
{
    static const void* base = [] {
        Dl_info info{};
        dladdr(reinterpret_cast<const void*>(&StackTrace::captureFrames), &info);
        return info.dli_fbase;
    }();
    return base;
}
#endif
} // namespace

Json StackTrace::captureFrames(int skip, int maxFrames)
{
    Json frames = Json::array();
#ifdef QUORVANE_HAS_STACK_WALK
    // The skipped innermost calls get slots of their own, so they do not use up maxFrames: 1 and
    // 64 give 65.
    std::vector<void*> addresses(static_cast<std::size_t>(maxFrames + skip));
    const int count = backtrace(addresses.data(), static_cast<int>(addresses.size()));
    // backtrace lists the innermost call first, so counting down puts the oldest first. With 10
    // addresses and skip 1, indexes 9 to 1 are kept and captureFrames itself, at 0, is dropped.
    for (int i = count - 1; i >= skip; --i) {
        Dl_info info{};
        Json frame = Json::object();
        if (dladdr(addresses[i], &info) && info.dli_sname) {
            int status = 0;
            std::unique_ptr<char, void (*)(void*)> demangled(
                abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), std::free);
            // Names that are not mangled C++ fail to demangle and are kept as they are.
            frame["function"] = status == 0 && demangled ? std::string(demangled.get()) : std::string(info.dli_sname);
        } else {
            frame["function"] = "<unknown>";
        }
        frame["in_app"] = info.dli_fbase == ownModule();
        frames.push_back(std::move(frame));
    }
#endif
    return frames;
}
