/*
 * Answers a row's height from a table for its width and measures only on a miss. Inserts, moves
 * and removals shift the entries of each table, so they have to be passed on in the order the
 * model makes them, or heights end up at the wrong rows.
 */
#include "view/widgets/row_heights.h"

#include <algorithm>
#include <cstddef>

int RowHeights::height(int width, int row, int rows, const Measure& measure)
{
    // A fifth width empties all the tables, not just the oldest; a width already kept never does.
    if (_byWidth.size() >= 4 && _byWidth.find(width) == _byWidth.end())
        _byWidth.clear();
    std::vector<int>& heights = _byWidth[width];
    const auto at = std::size_t(std::max(0, row));
    if (at >= heights.size())
        heights.resize(std::max(std::size_t(std::max(0, rows)), at + 1), -1);
    if (heights[at] < 0)
        heights[at] = measure(int(at), width);
    return heights[at];
}

void RowHeights::inserted(int first, int last)
{
    for (auto& [width, heights] : _byWidth)
        if (std::size_t(first) <= heights.size())
            heights.insert(heights.begin() + first, std::size_t(last - first + 1), -1);
}

void RowHeights::moved(int from, int to)
{
    // to is the row the moved one goes before, numbered as before the move (Qt's rowsMoved).
    if (from < 0 || to < 0 || to == from || to == from + 1)
        return;
    for (auto& [width, heights] : _byWidth) {
        // A table too short to hold both places cannot be rotated, so its entries from the lower
        // row on are forgotten: with 3 entries and a move from 5 to 1, rows 1 and 2 are measured
        // again.
        if (std::size_t(from) >= heights.size() || std::size_t(to) > heights.size()) {
            std::fill(heights.begin() + std::min<std::ptrdiff_t>(std::min(from, to), std::ptrdiff_t(heights.size())),
                      heights.end(), -1);
            continue;
        }
        const auto first = heights.begin();
        // Moving row 1 to before row 4 turns a b c d e into a c d b e.
        if (to < from)
            std::rotate(first + to, first + from, first + from + 1);
        else
            std::rotate(first + from, first + from + 1, first + to);
    }
}

void RowHeights::removed(int first, int last)
{
    for (auto& [width, heights] : _byWidth) {
        const auto end = std::min(heights.size(), std::size_t(last) + 1);
        if (std::size_t(first) < end)
            heights.erase(heights.begin() + first, heights.begin() + std::ptrdiff_t(end));
    }
}

bool RowHeights::changed(int width, int first, int last, const Measure& measure)
{
    bool resized = false;
    for (auto& [w, heights] : _byWidth) {
        for (int row = first; row <= last && std::size_t(row) < heights.size(); ++row) {
            // A row not measured yet holds -1 here, so its first height also counts as a resize.
            const int before = heights[std::size_t(row)];
            heights[std::size_t(row)] = w == width ? measure(row, w) : -1;
            resized = resized || (w == width && before != heights[std::size_t(row)]);
        }
    }
    return resized;
}
