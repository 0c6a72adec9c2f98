// Preference writes beside a running UI loop: a 20 ms timer stands for the window's frames
// while 100 changes are saved, each as a user's click makes it, to a file of the given size.
// Prints, per file size, the longest and median time a change kept the loop (the setter's
// own time) and the longest lateness of a timer tick, and the time until all are on disk.
//   preference_write_benchmark [--sizes 2800,8250000] [--changes 100]
#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include "core/key_value_store.h"

namespace {
struct Figures {
    double longestSetMs = 0;
    double medianSetMs = 0;
    double longestTickLateMs = 0;
    double allSavedMs = 0;
};

// A file of about bytes in QSettings' own format, as a long-used profile has it.
void seed(const QString& path, qint64 bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray text = "[General]\n";
    for (int i = 0; text.size() < bytes; ++i)
        text += "seed.key" + QByteArray::number(i) + "=" + QByteArray(std::min<qint64>(60, bytes), 'v') + "\n";
    file.write(text);
}

Figures measure(qint64 bytes, int changes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.ini"));
    seed(path, bytes);
    QSettingsKeyValueStore store(path);
    store.getString(QStringLiteral("themeMode")); // read at the start, as the program does

    Figures figures;
    QElapsedTimer sinceTick;
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    frames.setInterval(20);
    QObject::connect(&frames, &QTimer::timeout, [&] {
        figures.longestTickLateMs = std::max(figures.longestTickLateMs, sinceTick.nsecsElapsed() / 1e6 - 20);
        sinceTick.restart();
    });
    std::vector<double> sets;
    QTimer clicks;
    clicks.setInterval(7);
    int made = 0;
    QElapsedTimer total;
    QObject::connect(&clicks, &QTimer::timeout, [&] {
        QElapsedTimer one;
        one.start();
        store.setString(QStringLiteral("themeMode"), made % 2 ? QStringLiteral("dark") : QStringLiteral("light"));
        sets.push_back(one.nsecsElapsed() / 1e6);
        if (++made == changes)
            clicks.stop();
    });
    sinceTick.start();
    total.start();
    frames.start();
    clicks.start();
    while (made < changes || store.writePending())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    figures.allSavedMs = total.nsecsElapsed() / 1e6;
    frames.stop();
    std::sort(sets.begin(), sets.end());
    figures.longestSetMs = sets.back();
    figures.medianSetMs = sets[sets.size() / 2];
    return figures;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<qint64> sizes{2800, 8250000};
    int changes = 100;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString& size : args[i + 1].split(QLatin1Char(',')))
                sizes << size.toLongLong();
        } else if (args[i] == QLatin1String("--changes")) {
            changes = std::max(1, args[i + 1].toInt());
        }
    }
    for (const qint64 size : sizes) {
        const Figures f = measure(size, changes);
        std::printf("preferences of %lld bytes, %d changes: longest set %.2f ms, median set %.3f ms, "
                    "longest tick late %.2f ms, all on disk after %.0f ms\n",
                    static_cast<long long>(size), changes, f.longestSetMs, f.medianSetMs, f.longestTickLateMs,
                    f.allSavedMs);
    }
    return 0;
}
