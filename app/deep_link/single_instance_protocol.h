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

// The socket's path: in $XDG_RUNTIME_DIR when set (a folder only the user can enter),
// else in the temporary folder; the name carries the user id.
std::string socketPath();

std::string encodeMessage(const std::vector<std::string>& arguments);

// Parses one complete message. Garbage, a wrong length or an oversized payload give none.
std::optional<std::vector<std::string>> decodeMessage(const std::string& bytes);
// How many bytes the message starting with header needs in all; none when the header is
// not ours or announces too much.
std::optional<std::size_t> expectedMessageSize(const std::string& header);

// Sends the arguments to a running instance; true when it acknowledged them. False when
// none runs, the socket is not the user's own, or nobody answers within timeoutMs.
bool handOff(const std::vector<std::string>& arguments, int timeoutMs = 2000);

} // namespace single_instance
