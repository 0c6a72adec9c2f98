#include "deep_link/single_instance_protocol.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00 // GetNamedPipeServerProcessId needs Vista or later
#endif
#include <windows.h>
#include <sddl.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace single_instance {

#if defined(_WIN32)
namespace {
std::wstring toWide(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string toUtf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The TOKEN_USER of a process's token (its user's SID inside), or empty.
std::vector<unsigned char> tokenUserOf(HANDLE process)
{
    std::vector<unsigned char> buffer;
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return buffer;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size > 0) {
        buffer.resize(size);
        if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
            buffer.clear();
    }
    CloseHandle(token);
    return buffer;
}

PSID sidIn(std::vector<unsigned char>& tokenUser)
{
    return tokenUser.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
}

std::string currentUserSidText()
{
    std::vector<unsigned char> me = tokenUserOf(GetCurrentProcess());
    PSID sid = sidIn(me);
    LPSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidA(sid, &text))
        return {};
    std::string out(text);
    LocalFree(text);
    return out;
}

// The process at the other end of the pipe runs as this user: a pipe of that name that
// another user created first is not ours to talk to.
bool serverIsSameUser(HANDLE pipe)
{
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid))
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    std::vector<unsigned char> theirs = tokenUserOf(process);
    CloseHandle(process);
    std::vector<unsigned char> mine = tokenUserOf(GetCurrentProcess());
    PSID a = sidIn(theirs);
    PSID b = sidIn(mine);
    return a && b && EqualSid(a, b);
}

// One overlapped transfer that gives up after timeoutMs.
bool transfer(HANDLE pipe, bool writing, void* data, DWORD size, int timeoutMs, DWORD& done)
{
    OVERLAPPED io{};
    io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!io.hEvent)
        return false;
    const BOOL started = writing ? WriteFile(pipe, data, size, nullptr, &io) : ReadFile(pipe, data, size, nullptr, &io);
    bool ok = started || GetLastError() == ERROR_IO_PENDING;
    if (ok && WaitForSingleObject(io.hEvent, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        ok = false;
    }
    // Waits for the cancelled transfer too, so io is never left in use.
    if (!GetOverlappedResult(pipe, &io, &done, TRUE))
        ok = false;
    CloseHandle(io.hEvent);
    return ok;
}

class PipeChannel final : public Channel {
public:
    explicit PipeChannel(HANDLE pipe) : _pipe(pipe) {}
    bool sendAll(const std::string& bytes, int timeoutMs) override
    {
        std::string left = bytes;
        while (!left.empty()) {
            DWORD done = 0;
            if (!transfer(_pipe, true, left.data(), static_cast<DWORD>(left.size()), timeoutMs, done) || done == 0)
                return false;
            left.erase(0, done);
        }
        return true;
    }
    std::optional<unsigned char> receiveByte(int timeoutMs) override
    {
        unsigned char byte = 0;
        DWORD done = 0;
        if (!transfer(_pipe, false, &byte, 1, timeoutMs, done) || done != 1)
            return std::nullopt;
        return byte;
    }

private:
    HANDLE _pipe;
};
} // namespace

std::string privateFolder() { return {}; }

std::string socketPath()
{
    const std::string sid = currentUserSidText();
    if (sid.empty())
        return {};
    return "quorvane-" + sid;
}

std::string lockPath()
{
    const wchar_t* base = _wgetenv(L"LOCALAPPDATA");
    if (!base || !*base)
        return {};
    const std::wstring folder = std::wstring(base) + L"\\quorvane";
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return {};
    return toUtf8(folder + L"\\single-instance.lock");
}
#else
namespace {
bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & events);
}

class SocketChannel final : public Channel {
public:
    explicit SocketChannel(int fd) : _fd(fd) {}
    bool sendAll(const std::string& bytes, int timeoutMs) override
    {
        std::size_t sent = 0;
        while (sent < bytes.size() && waitFor(_fd, POLLOUT, timeoutMs)) {
            const ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return sent == bytes.size();
    }
    std::optional<unsigned char> receiveByte(int timeoutMs) override
    {
        unsigned char byte = 0;
        if (!waitFor(_fd, POLLIN, timeoutMs) || ::recv(_fd, &byte, 1, 0) != 1)
            return std::nullopt;
        return byte;
    }

private:
    int _fd;
};
} // namespace

std::string privateFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = (tmp && *tmp) ? tmp : "/tmp";
    const std::string folder = base + "/quorvane-" + std::to_string(static_cast<unsigned long>(getuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Whatever stands there now must be this user's own folder, not a link another user
    // planted; in a sticky /tmp nobody else can then swap it.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return {};
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return {};
    return folder;
}

std::string socketPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = (runtime && *runtime) ? std::string(runtime) : privateFolder();
    if (folder.empty())
        return {};
    return folder + "/quorvane-" + std::to_string(static_cast<unsigned long>(getuid())) + ".sock";
}

std::string lockPath()
{
    const std::string socket = socketPath();
    return socket.empty() ? socket : socket + ".lock";
}
#endif

std::string encodeMessage(const std::vector<std::string>& arguments)
{
    std::string payload;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i)
            payload.push_back('\0');
        payload += arguments[i];
    }
    std::string out(kMagic, kMagic + 4);
    const auto n = static_cast<std::uint32_t>(payload.size());
    out.push_back(static_cast<char>((n >> 24) & 0xFF));
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
    return out + payload;
}

std::optional<std::size_t> expectedMessageSize(const std::string& header)
{
    if (header.size() < kHeaderSize || std::memcmp(header.data(), kMagic, 4) != 0)
        return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(header.data());
    const std::uint32_t n = (std::uint32_t(b[4]) << 24) | (std::uint32_t(b[5]) << 16) | (std::uint32_t(b[6]) << 8) | b[7];
    if (n > kMaxPayload)
        return std::nullopt;
    return kHeaderSize + n;
}

std::optional<std::vector<std::string>> decodeMessage(const std::string& bytes)
{
    const auto size = expectedMessageSize(bytes);
    if (!size || bytes.size() != *size)
        return std::nullopt;
    std::vector<std::string> arguments;
    if (bytes.size() == kHeaderSize)
        return arguments;
    std::string current;
    for (std::size_t i = kHeaderSize; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            arguments.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(bytes[i]);
        }
    }
    arguments.push_back(std::move(current));
    return arguments;
}

bool exchange(Channel& channel, const std::vector<std::string>& arguments, int timeoutMs)
{
    // Arguments too long to be a link still bring the running instance forward.
    std::string message = encodeMessage(arguments);
    if (message.size() > kHeaderSize + kMaxPayload)
        message = encodeMessage({});
    if (!channel.sendAll(message, timeoutMs))
        return false;
    const std::optional<unsigned char> reply = channel.receiveByte(timeoutMs);
    return reply && *reply == kAck;
}

#if defined(_WIN32)
bool handOff(const std::vector<std::string>& arguments, int timeoutMs)
{
    const std::string name = socketPath();
    if (name.empty())
        return false;
    const std::wstring pipeName = L"\\\\.\\pipe\\" + toWide(name);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 2 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
        // Identification only: the instance may learn who we are, never act as us.
        pipe = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe == INVALID_HANDLE_VALUE &&
            (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(pipeName.c_str(), static_cast<DWORD>(timeoutMs))))
            return false;
    }
    if (pipe == INVALID_HANDLE_VALUE)
        return false;
    bool acknowledged = false;
    if (serverIsSameUser(pipe)) {
        PipeChannel channel(pipe);
        acknowledged = exchange(channel, arguments, timeoutMs);
    }
    CloseHandle(pipe);
    return acknowledged;
}
#else
bool handOff(const std::vector<std::string>& arguments, int timeoutMs)
{
    const std::string path = socketPath();
    if (path.empty())
        return false;
    // Only a socket that belongs to this user counts; anything else may be a trap.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid())
        return false;
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool acknowledged = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        SocketChannel channel(fd);
        acknowledged = exchange(channel, arguments, timeoutMs);
    }
    ::close(fd);
    return acknowledged;
}
#endif

} // namespace single_instance
