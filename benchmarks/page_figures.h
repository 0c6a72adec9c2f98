#pragma once
// What the page benchmarks share: a figure (the wall time from an action to the window
// painted, and the longest the UI loop was held meanwhile), the medians over rounds, the
// ratios to the first size's figures, their command line (the sizes, the rounds, the result
// file) and the result printed and written.
#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include "core/json.h"

namespace page_figures {
using Steady = std::chrono::steady_clock;

inline double msSince(Steady::time_point start)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Figures {
    double wallMs = 0;
    double longestTurnMs = 0;
};

inline Json figuresJson(const std::vector<Figures>& runs)
{
    std::vector<double> wall, turn;
    for (const Figures& f : runs) {
        wall.push_back(f.wallMs);
        turn.push_back(f.longestTurnMs);
    }
    // The first of a kind also measures what later ones find measured.
    return {{"wallMs", median(wall)}, {"firstWallMs", wall.front()},
            {"longestTurnMs", *std::max_element(turn.begin(), turn.end())}};
}

// "<result.json> --<sizesFlag> a,b,c --<roundsFlag> n", in any order.
struct Options {
    std::vector<int> sizes;
    int rounds = 1;
    QString output;
};

inline Options options(const QStringList& args, const QString& sizesFlag, const QString& roundsFlag, Options defaults)
{
    Options o = std::move(defaults);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == sizesFlag && i + 1 < args.size()) {
            o.sizes.clear();
            for (const QString& n : args[++i].split(QLatin1Char(',')))
                o.sizes.push_back(n.toInt());
        } else if (args[i] == roundsFlag && i + 1 < args.size()) {
            o.rounds = std::max(1, args[++i].toInt());
        } else {
            o.output = args[i];
        }
    }
    return o;
}

// Each action's wall time beside the first size's, as a ratio; then the runs printed and,
// when a file is named, written there.
inline void report(Json runs, std::initializer_list<const char*> actions, const QString& output)
{
    const Json floor = runs[0];
    for (Json& run : runs)
        for (const char* action : actions)
            if (run.contains(action) && floor.contains(action))
                run[action]["ratio"] = floor[action]["wallMs"].get<double>() > 0
                    ? run[action]["wallMs"].get<double>() / floor[action]["wallMs"].get<double>()
                    : 0.0;
    const std::string text = Json{{"runs", runs}}.dump(2);
    QTextStream(stdout) << QString::fromStdString(text) << '\n';
    if (!output.isEmpty()) {
        QFile file(output);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::fromStdString(text));
    }
}
} // namespace page_figures
