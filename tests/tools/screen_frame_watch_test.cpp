// The benchmarks' screen watcher takes the first frame of the whole window: a window drawn
// in two steps, whose first already covers the rows an earlier watcher looked at, is shown
// at the second. Runs on an X server of its own (the watcher reads the screen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include "support/test_paths.h"

namespace screen_frame_watch_test {
namespace {
// Stripes of two colours in the final frame; the first step leaves the lowest part plain.
class TwoStepWindow final : public QWidget {
public:
    TwoStepWindow() { setWindowFlag(Qt::FramelessWindowHint); }
    bool whole = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        for (int y = 0; y < height(); y += 8)
            p.fillRect(0, y, width(), 8, (y / 8) % 2 ? QColor(40, 120, 200) : QColor(220, 180, 60));
        if (!whole)
            p.fillRect(0, height() * 7 / 10, width(), height() - height() * 7 / 10, QColor(250, 250, 250));
    }
};

template<typename Done>
bool waitFor(Done done)
{
    // Each look is a turn of the event loop; the test's own limit ends a wait that never ends.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return true;
}
} // namespace

TEST(ScreenFrameWatchTest, AWindowDrawnInTwoStepsShowsAtTheSecond)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "the watcher reads an X screen";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString result = dir.filePath(QStringLiteral("screen.json"));
    const QString ready = dir.filePath(QStringLiteral("ready"));
    const QRect area(10, 10, 320, 240);
    QProcess watcher;
    // It never settles by itself here: it is ended once it has seen the second step, so that
    // how soon this loop answers it does not count.
    watcher.start(TestPaths::build("/bin/screen_frame_watch"),
                  {result, ready, QString::number(area.x()), QString::number(area.y()), QString::number(area.width()),
                   QString::number(area.height()), QStringLiteral("600000")});
    ASSERT_TRUE(watcher.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return QFile::exists(ready) || watcher.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(QFile::exists(ready)) << watcher.readAllStandardError().toStdString();
    const qint64 launch = QDateTime::currentMSecsSinceEpoch();
    {
        QFile file(ready);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::number(launch));
    }

    TwoStepWindow window;
    window.setGeometry(area);
    window.show();
    // The second step once the watcher has seen the first on the screen.
    QByteArray said;
    ASSERT_TRUE(waitFor([&] {
        said += watcher.readAllStandardOutput();
        return said.contains("drawn") || watcher.state() == QProcess::NotRunning;
    }));
    ASSERT_TRUE(said.contains("drawn")) << "the watcher saw no drawing";
    const qint64 second = QDateTime::currentMSecsSinceEpoch();
    window.whole = true;
    window.update();
    // A frame seen after the second step was asked for: the second step's.
    const auto seenAfter = [&said, second] {
        for (const QByteArray& line : said.split('\n'))
            if (line.startsWith("frame ") && line.mid(6).toLongLong() >= second)
                return true;
        return false;
    };
    ASSERT_TRUE(waitFor([&] {
        said += watcher.readAllStandardOutput();
        return seenAfter() || watcher.state() == QProcess::NotRunning;
    }));
    ASSERT_TRUE(seenAfter()) << said.toStdString();
    watcher.terminate();
    ASSERT_TRUE(waitFor([&] { return watcher.state() == QProcess::NotRunning; }));
    QFile file(result);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject figures = QJsonDocument::fromJson(file.readAll()).object();
    const qint64 firstDrawn = figures.value(QStringLiteral("launchToFirstDrawnMs")).toInteger(-1);
    const qint64 shown = figures.value(QStringLiteral("launchToScreenFrameMs")).toInteger(-1);
    ASSERT_GE(firstDrawn, 0);
    EXPECT_LE(launch + firstDrawn, second) << "the first step was seen before the second was asked for";
    EXPECT_GE(launch + shown, second) << "the frame taken is the second step's";
}
} // namespace screen_frame_watch_test
