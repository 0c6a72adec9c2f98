#pragma once
// The heights of a list's rows for the delegate that paints them, kept per list width and
// worked out once each: a window dragged through many widths keeps only the last few. The
// model's inserts, moves and removals keep the kept heights in line with its rows.
#include <functional>
#include <map>
#include <vector>

class RowHeights {
public:
    // Works out one row's height at a width.
    using Measure = std::function<int(int row, int width)>;

    // The row's height at the width, measured the first time it is asked; rows is the
    // model's count, so the rows after it get their place at once.
    int height(int width, int row, int rows, const Measure& measure);
    void clear() { _byWidth.clear(); }

    void inserted(int first, int last);
    void moved(int from, int to);
    void removed(int first, int last);
    // The rows changed: measured again at the width, forgotten at the others. True when a
    // height at the width is not what it was.
    bool changed(int width, int first, int last, const Measure& measure);

private:
    // -1 where not yet worked out.
    std::map<int, std::vector<int>> _byWidth;
};
