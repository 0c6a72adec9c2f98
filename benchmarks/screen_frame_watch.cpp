// The first frame as the screen shows it: watches the X screen (the root window's pixels,
// where every window's drawing lands, composed through OpenGL or not) from before a
// program starts, and notes when two rows across the window first show drawing: nearly
// all of each changed from the screen before the start and not black (a window not yet
// drawn shows the root's pattern, one made for OpenGL shows black until its first frame).
// Writes, as JSON, launch to that frame.
//   screen_frame_watch <result.json> <ready-file> <x> <y> <width> <height>
// It creates <ready-file> once it holds the screen before the start; the caller writes the
// launch instant (ms since the epoch) into it and starts the program. It gives up after 60
// seconds (-1).
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {
using Row = std::vector<std::uint32_t>;

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// One row of the screen from x to x + width, as 32-bit pixels; empty when it cannot be read.
Row readRow(xcb_connection_t* connection, xcb_window_t root, int x, int y, int width)
{
    const xcb_get_image_cookie_t cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(x),
                                                        std::int16_t(y), std::uint16_t(width), 1, ~0u);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(xcb_get_image_reply(connection, cookie, nullptr),
                                                                       &std::free);
    if (!reply || xcb_get_image_data_length(reply.get()) < width * 4)
        return {};
    Row row(std::size_t(width), 0);
    std::memcpy(row.data(), xcb_get_image_data(reply.get()), row.size() * 4);
    return row;
}

bool black(std::uint32_t pixel)
{
    return ((pixel >> 16) & 0xff) <= 6 && ((pixel >> 8) & 0xff) <= 6 && (pixel & 0xff) <= 6;
}

// Nine tenths of the row changed from the screen before, and not black: the window drew.
bool drawn(const Row& before, const Row& now)
{
    if (now.size() != before.size() || now.empty())
        return false;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < now.size(); ++i)
        shown += now[i] != before[i] && !black(now[i]) ? 1 : 0;
    return shown * 10 >= now.size() * 9;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 7)
        return 64;
    const char* target = argv[1];
    const char* ready = argv[2];
    const int x = std::atoi(argv[3]), y = std::atoi(argv[4]), width = std::atoi(argv[5]), height = std::atoi(argv[6]);
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection))
        return 69;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    // Two rows, at a third and at two thirds of the window: a label on one cannot hide the frame.
    const int rows[] = {y + height / 3, y + 2 * height / 3};
    Row before[2];
    for (int i = 0; i < 2; ++i)
        before[i] = readRow(connection, root, x, rows[i], width);
    if (before[0].empty() || before[1].empty())
        return 70;
    if (std::FILE* file = std::fopen(ready, "w"))
        std::fclose(file);
    std::int64_t shownMs = -1;
    const std::int64_t giveUp = nowMs() + 60000;
    while (shownMs < 0 && nowMs() < giveUp) {
        const std::int64_t readAt = nowMs();
        if (drawn(before[0], readRow(connection, root, x, rows[0], width))
            && drawn(before[1], readRow(connection, root, x, rows[1], width)))
            shownMs = readAt;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    xcb_disconnect(connection);
    long long launchMs = 0;
    if (std::FILE* file = std::fopen(ready, "r")) {
        if (std::fscanf(file, "%lld", &launchMs) != 1)
            launchMs = 0;
        std::fclose(file);
    }
    std::FILE* out = std::fopen(target, "w");
    if (!out)
        return 73;
    std::fprintf(out, "{\"launchToScreenFrameMs\": %lld}\n", shownMs >= 0 && launchMs > 0 ? (long long)shownMs - launchMs : -1LL);
    std::fclose(out);
    return 0;
}
