// The first frame as the screen shows it: watches the X screen (the root window's pixels,
// where every window's drawing lands, composed through OpenGL or not) from before a
// program starts, and notes when the window's area first shows its final form. Rows across
// the whole area are read over and over; each distinct frame is kept with the instant it
// was seen. The area has settled once its frame holds (most rows the same) for half a second
// (or [settle-ms]); the first frame is then the earliest whose rows are mostly those of the
// settled one. A
// window drawn in parts, or showing its loading state first, counts only once the rest of
// it is there. Drawn means a row changed from the screen before the start and is not black
// (a window not yet drawn shows the root's pattern, one made for OpenGL shows black until
// its first frame). Writes, as JSON, launch to that frame, and launch to the first frame
// drawn at all.
//   screen_frame_watch <result.json> <ready-file> <x> <y> <width> <height> [settle-ms]
// It creates <ready-file> once it holds the screen before the start; the caller writes the
// launch instant (ms since the epoch) into it and starts the program. On the standard
// output it says "drawn <ms since the epoch>" once the area is first drawn, and "frame <ms>"
// for every other drawn frame it keeps. It ends once
// the area has settled, when the window goes (the area shows the screen before again), when
// terminated, or after 60 seconds, with the last drawn frame as the settled one; -1 where
// it saw none.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {
using Row = std::vector<std::uint32_t>;

// The rows read: a row every so many pixels, at most this many.
constexpr int kRows = 48;
// Most rows: how many in ten must agree.
constexpr std::size_t kMostInTen = 9;
constexpr std::int64_t kSettledMs = 500;
constexpr std::int64_t kGiveUpMs = 60000;

volatile std::sig_atomic_t g_terminated = 0;

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool black(std::uint32_t pixel)
{
    return ((pixel >> 16) & 0xff) <= 6 && ((pixel >> 8) & 0xff) <= 6 && (pixel & 0xff) <= 6;
}

// Nine tenths of the row changed from the screen before, and not black: the window drew.
bool drawnRow(const Row& before, const Row& now)
{
    if (now.size() != before.size() || now.empty())
        return false;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < now.size(); ++i)
        shown += now[i] != before[i] && !black(now[i]) ? 1 : 0;
    return shown * 10 >= now.size() * 9;
}

std::uint64_t hashOf(const Row& row)
{
    std::uint64_t h = 1469598103934665603ull;
    for (const std::uint32_t pixel : row) {
        h ^= pixel;
        h *= 1099511628211ull;
    }
    return h;
}

// The rows of the area as hashes, whether it is drawn, and when it was seen (once read).
struct Frame {
    std::vector<std::uint64_t> rows;
    bool drawn = false;
    std::int64_t seenMs = 0;
};

class Screen {
public:
    Screen(xcb_connection_t* connection, xcb_window_t root, int x, int y, int width, int height)
        : _connection(connection), _root(root), _x(x), _width(width)
    {
        const int count = std::max(1, std::min(kRows, height));
        for (int i = 0; i < count; ++i)
            _ys.push_back(y + (2 * i + 1) * height / (2 * count));
    }

    // Every row, the requests sent at once; empty when one cannot be read.
    std::vector<Row> read() const
    {
        std::vector<xcb_get_image_cookie_t> cookies;
        for (const int y : _ys)
            cookies.push_back(xcb_get_image(_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, _root, std::int16_t(_x), std::int16_t(y),
                                            std::uint16_t(_width), 1, ~0u));
        std::vector<Row> rows;
        bool complete = true;
        for (const xcb_get_image_cookie_t cookie : cookies) {
            std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(xcb_get_image_reply(_connection, cookie, nullptr),
                                                                               &std::free);
            if (!reply || xcb_get_image_data_length(reply.get()) < _width * 4) {
                complete = false;
                continue;
            }
            Row row(std::size_t(_width), 0);
            std::memcpy(row.data(), xcb_get_image_data(reply.get()), row.size() * 4);
            rows.push_back(std::move(row));
        }
        return complete ? rows : std::vector<Row>{};
    }

private:
    xcb_connection_t* _connection;
    xcb_window_t _root;
    int _x;
    int _width;
    std::vector<int> _ys;
};

// Whether most rows of a are those of b.
bool alike(const Frame& a, const Frame& b)
{
    if (a.rows.size() != b.rows.size() || a.rows.empty())
        return false;
    std::size_t same = 0;
    for (std::size_t i = 0; i < a.rows.size(); ++i)
        same += a.rows[i] == b.rows[i] ? 1 : 0;
    return same * 10 >= a.rows.size() * kMostInTen;
}

Frame frameOf(const std::vector<Row>& before, const std::vector<Row>& now, std::int64_t seenMs)
{
    Frame frame;
    frame.seenMs = seenMs;
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
        frame.rows.push_back(hashOf(now[i]));
        drawn += drawnRow(before[i], now[i]) ? 1 : 0;
    }
    frame.drawn = !now.empty() && drawn * 10 >= now.size() * kMostInTen;
    return frame;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 7)
        return 64;
    const char* target = argv[1];
    const char* ready = argv[2];
    const int x = std::atoi(argv[3]), y = std::atoi(argv[4]), width = std::atoi(argv[5]), height = std::atoi(argv[6]);
    if (width <= 0 || height <= 0)
        return 64;
    const std::int64_t settleMs = argc > 7 ? std::atoll(argv[7]) : kSettledMs;
    std::signal(SIGTERM, [](int) { g_terminated = 1; });
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection))
        return 69;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const Screen screen(connection, screens.data->root, x, y, width, height);
    const std::vector<Row> before = screen.read();
    if (before.empty())
        return 70;
    if (std::FILE* file = std::fopen(ready, "w"))
        std::fclose(file);

    // The distinct frames in the order seen; the frame that the area holds since stableMs.
    std::vector<Frame> frames;
    const Frame empty = frameOf(before, before, 0);
    bool toldDrawn = false;
    Frame holding;
    std::int64_t stableMs = 0;
    bool settled = false;
    const std::int64_t giveUp = nowMs() + kGiveUpMs;
    while (!g_terminated && nowMs() < giveUp) {
        const std::vector<Row> rows = screen.read();
        const std::int64_t seenMs = nowMs();
        if (rows.empty())
            break;
        Frame frame = frameOf(before, rows, seenMs);
        if (frame.drawn && !toldDrawn) {
            std::printf("drawn %lld\n", (long long)seenMs);
            std::fflush(stdout);
            toldDrawn = true;
        }
        // The window went: the area shows the screen before it again.
        if (toldDrawn && frame.rows == empty.rows)
            break;
        if (frames.empty() || frames.back().rows != frame.rows) {
            if (frame.drawn && toldDrawn && !frames.empty()) {
                std::printf("frame %lld\n", (long long)seenMs);
                std::fflush(stdout);
            }
            frames.push_back(frame);
        }
        if (!alike(frame, holding)) {
            holding = frame;
            stableMs = seenMs;
        } else if (holding.drawn && seenMs - stableMs >= settleMs) {
            settled = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    xcb_disconnect(connection);

    // The settled frame: the last one drawn.
    const Frame* last = nullptr;
    for (const Frame& frame : frames)
        if (frame.drawn)
            last = &frame;
    std::int64_t firstDrawnMs = -1, finalMs = -1;
    for (const Frame& frame : frames) {
        if (!frame.drawn)
            continue;
        if (firstDrawnMs < 0)
            firstDrawnMs = frame.seenMs;
        if (finalMs < 0 && alike(frame, *last))
            finalMs = frame.seenMs;
    }
    long long launchMs = 0;
    if (std::FILE* file = std::fopen(ready, "r")) {
        if (std::fscanf(file, "%lld", &launchMs) != 1)
            launchMs = 0;
        std::fclose(file);
    }
    const auto sinceLaunch = [launchMs](std::int64_t ms) { return ms >= 0 && launchMs > 0 ? (long long)(ms - launchMs) : -1LL; };
    std::FILE* out = std::fopen(target, "w");
    if (!out)
        return 73;
    std::fprintf(out, "{\"launchToScreenFrameMs\": %lld, \"launchToFirstDrawnMs\": %lld, \"settled\": %s}\n",
                 sinceLaunch(finalMs), sinceLaunch(firstDrawnMs), settled ? "true" : "false");
    std::fclose(out);
    return 0;
}
