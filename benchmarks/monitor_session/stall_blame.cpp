/*
 * Samples the UI thread's stack while its loop stands still and later prints where the time went.
 * The UI thread stamps the time of each turn; the watcher thread compares that stamp with the
 * clock and, once it is too old, signals the UI thread, whose handler fills a global frame buffer
 * that the watcher copies into the current stall. Reporting first ends the watcher, then resolves
 * the raw addresses to names, so the slow lookup never runs while samples are taken.
 */
#include "stall_blame.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#include <QElapsedTimer>
#include <QProcess>
#include <QTextStream>

namespace {
constexpr int kDepth = 96;
void* g_frames[kDepth];
// Hands g_frames from the handler to the watcher: -1 means no answer yet, any other value is the
// number of frames ready to read.
std::atomic<int> g_count{-1};

void takeStack(int)
{
    // The frames are written before the count is stored, so a reader that sees the count also sees
    // them.
    g_count.store(backtrace(g_frames, kDepth));
}

std::int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Function names (with their inlined callers' names joined) of the addresses, by module.
std::map<void*, QString> names(const std::set<void*>& addresses)
{
    // Grouped so that addr2line is started once per module, not once per address.
    std::map<QString, std::vector<std::pair<void*, quintptr>>> byModule;
    for (void* address : addresses) {
        Dl_info info{};
        // The return address points past the call: one byte back is the call itself.
        if (dladdr(static_cast<char*>(address) - 1, &info) && info.dli_fname)
            byModule[QString::fromLocal8Bit(info.dli_fname)].push_back(
                {address, quintptr(address) - 1 - quintptr(info.dli_fbase)});
    }
    std::map<void*, QString> out;
    for (const auto& [module, entries] : byModule) {
        QStringList arguments{QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-e"), module};
        // Offsets are relative to the module's load base: return address 0x5235 in a module loaded
        // at 0x5000 is asked for as 0x234.
        for (const auto& [address, offset] : entries)
            arguments << QStringLiteral("0x") + QString::number(offset, 16);
        QProcess addr2line;
        addr2line.start(QStringLiteral("addr2line"), arguments);
        addr2line.waitForFinished(120000);
        const QStringList lines = QString::fromLocal8Bit(addr2line.readAllStandardOutput()).split(QLatin1Char('\n'));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const QString function = 2 * int(i) < lines.size() ? lines[2 * int(i)] : QString();
            const QString place = 2 * int(i) + 1 < lines.size() ? lines[2 * int(i) + 1].section(QLatin1Char('/'), -2) : QString();
            out[entries[i].first] = (function.isEmpty() || function == QLatin1String("??") ? module.section(QLatin1Char('/'), -1)
                                                                                              : function.left(160))
                + QStringLiteral("  ") + place;
        }
    }
    return out;
}
} // namespace

void StallBlame::turned() { _lastTurnMs.store(steadyMs()); }

bool StallBlame::wanted() { return qEnvironmentVariableIntValue("SCALE_BLAME") > 0; }

StallBlame::StallBlame() : _lastTurnMs(steadyMs()), _uiThread(pthread_self())
{
    // Once before the handler needs it: the first call loads the unwinder.
    void* warm[4];
    // Done before the watcher starts, so no signal can arrive earlier.
    backtrace(warm, 4);
    struct sigaction action {};
    action.sa_handler = takeStack;
    // System calls the signal interrupts are resumed where the system allows it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPROF, &action, nullptr);
    _watcher = std::thread([this] { watch(); });
}

StallBlame::~StallBlame()
{
    _stop.store(true);
    if (_watcher.joinable())
        _watcher.join();
}

void StallBlame::watch()
{
    while (!_stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::int64_t last = _lastTurnMs.load();
        const std::int64_t now = steadyMs();
        if (now - last < kStalledMs)
            continue;
        g_count.store(-1);
        pthread_kill(pthread_t(_uiThread), SIGPROF);
        // Waits roughly 20 ms (200 times 100 µs, or longer as sleeps overrun) for the handler;
        // without an answer the sample is skipped.
        for (int i = 0; i < 200 && g_count.load() < 0; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        const int count = g_count.load();
        if (count <= 0)
            continue;
        const std::lock_guard<std::mutex> lock(_mutex);
        // The last turn's time identifies a stall: with last = 1000, samples at 1045 and 1058 join
        // one stall, whose length becomes 58 ms.
        if (_stalls.empty() || _stalls.back().startMs != last)
            _stalls.push_back({last, now, {}});
        _stalls.back().endMs = now;
        _stalls.back().stacks.emplace_back(g_frames, g_frames + count);
    }
}

void StallBlame::report(const QString& what, std::int64_t atLeastMs)
{
    // Joining first means no sample is added during the report; watching does not resume
    // afterwards.
    _stop.store(true);
    if (_watcher.joinable())
        _watcher.join();
    std::vector<Stall> stalls;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        for (Stall& stall : _stalls)
            if (stall.endMs - stall.startMs >= atLeastMs)
                stalls.push_back(std::move(stall));
        _stalls.clear();
    }
    if (stalls.empty())
        return;
    std::set<void*> addresses;
    for (const Stall& stall : stalls)
        for (const auto& stack : stall.stacks)
            addresses.insert(stack.begin(), stack.end());
    const std::map<void*, QString> named = names(addresses);
    QTextStream err(stderr);
    for (const Stall& stall : stalls) {
        err << "stall in " << what << ": " << (stall.endMs - stall.startMs) << " ms or more, " << stall.stacks.size()
            << " samples\n";
        // Each sample's frames, innermost first, with the share of the samples holding each.
        std::map<QString, int> held;
        for (const auto& stack : stall.stacks) {
            // A set, so a recursive function counts once per sample and no share exceeds the
            // number of samples.
            std::set<QString> seen;
            for (void* frame : stack)
                seen.insert(named.count(frame) ? named.at(frame) : QStringLiteral("?"));
            for (const QString& name : seen)
                ++held[name];
        }
        // The first sample's stack whole, then the frames most samples held.
        err << "  first sample:\n";
        // The two innermost entries belong to the signal delivery, the handler itself first, so
        // they are left out.
        for (std::size_t i = 2; i < stall.stacks.front().size() && i < 64; ++i) {
            const QString name = named.count(stall.stacks.front()[i]) ? named.at(stall.stacks.front()[i]) : QStringLiteral("?");
            err << "    " << held[name] << "/" << stall.stacks.size() << "  " << name << "\n";
        }
        std::vector<std::pair<int, QString>> most;
        for (const auto& [name, count] : held)
            most.emplace_back(count, name);
        std::sort(most.begin(), most.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        err << "  in most samples:\n";
        for (std::size_t i = 0; i < most.size() && i < 40; ++i)
            err << "    " << most[i].first << "/" << stall.stacks.size() << "  " << most[i].second << "\n";
    }
    err.flush();
}
