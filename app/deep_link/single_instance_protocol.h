#pragma once
// The hand-off between two launches of the program: a second launch sends its
// arguments to the running instance over a local socket that only the same user can
// reach, and exits. Plain C++ (no Qt) so the host program can use it before it loads the
// application code.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace single_instance {

// "QVL1", payload length (u32, big-endian), payload: the UTF-8 arguments joined by NUL.
inline constexpr char kMagic[4] = {'Q', 'V', 'L', '1'};
inline constexpr std::size_t kHeaderSize = 8;
// A link is a short URI; anything longer is not a hand-off and is ignored.
inline constexpr std::uint32_t kMaxPayload = 16 * 1024;
inline constexpr unsigned char kAck = 0x06;

// Where the running instance listens. Unix: a socket in $XDG_RUNTIME_DIR when set (a
// folder only the user can enter), else in privateFolder(); the name carries the user id.
// Windows: the name of a named pipe that carries the user's SID. Empty when there is no
// place that only this user controls.
std::string socketPath();
// The instance lock. Unix: beside the socket. Windows: in the user's local application-data
// folder (created when missing). Empty when there is none.
std::string lockPath();
// Unix without $XDG_RUNTIME_DIR: "quorvane-<uid>" in $TMPDIR (or /tmp), created 0700. One
// that exists must be a real folder owned by this user (its mode is then tightened);
// anything else, which another user may have put there, gives an empty path.
std::string privateFolder();

std::string encodeMessage(const std::vector<std::string>& arguments);

// Parses one complete message. Garbage, a wrong length or an oversized payload give none.
std::optional<std::vector<std::string>> decodeMessage(const std::string& bytes);
// How many bytes the message starting with header needs in all; none when the header is
// not ours or announces too much.
std::optional<std::size_t> expectedMessageSize(const std::string& header);

// A connection to the running instance, as the client's exchange needs it.
class Channel {
public:
    virtual ~Channel() = default;
    // Sends all bytes; false when they cannot all go out within timeoutMs.
    virtual bool sendAll(const std::string& bytes, int timeoutMs) = 0;
    // One byte from the peer, or none when nothing comes within timeoutMs or the peer closed.
    virtual std::optional<unsigned char> receiveByte(int timeoutMs) = 0;
};

// The client's side of the hand-off over a connected channel: sends the arguments (only
// the empty message, which still brings the instance forward, when they are too long to be
// a link) and waits for the acknowledgement. True only when it came.
bool exchange(Channel& channel, const std::vector<std::string>& arguments, int timeoutMs);

// Sends the arguments to a running instance; true when it acknowledged them. False when
// none runs, the socket or pipe is not the user's own, or nobody answers within timeoutMs.
bool handOff(const std::vector<std::string>& arguments, int timeoutMs = 2000);

} // namespace single_instance
