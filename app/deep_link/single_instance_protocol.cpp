#include "deep_link/single_instance_protocol.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
// The Windows build hands off inside the application code (QLocalSocket on a named
// pipe); the host's early hand-off is a Unix-only shortcut.
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace single_instance {

std::string socketPath()
{
#if defined(_WIN32)
    return "quorvane-single-instance";
#else
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = (runtime && *runtime) ? runtime : "/tmp";
    return folder + "/quorvane-" + std::to_string(static_cast<unsigned long>(getuid())) + ".sock";
#endif
}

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

#if defined(_WIN32)
bool handOff(const std::vector<std::string>&, int) { return false; }
#else
namespace {
bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & events);
}
} // namespace

bool handOff(const std::vector<std::string>& arguments, int timeoutMs)
{
    const std::string path = socketPath();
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
        // Arguments too long to be a link still bring the running instance forward.
        std::string message = encodeMessage(arguments);
        if (message.size() > kHeaderSize + kMaxPayload)
            message = encodeMessage({});
        std::size_t sent = 0;
        while (sent < message.size() && waitFor(fd, POLLOUT, timeoutMs)) {
            const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        unsigned char reply = 0;
        if (sent == message.size() && waitFor(fd, POLLIN, timeoutMs) && ::recv(fd, &reply, 1, 0) == 1)
            acknowledged = reply == kAck;
    }
    ::close(fd);
    return acknowledged;
}
#endif

} // namespace single_instance
