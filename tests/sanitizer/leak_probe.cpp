// Proves that the sanitizer job still reports a leak in our own code: a QApplication like
// every test program's, then an object of ours dropped from a slot the event loop calls, so
// Qt's libraries are on the allocation's stack as they are for most of our objects. The
// job expects this program to fail with a leak report; a pass means the leak suppressions
// hide our code.
#include <QApplication>
#include <QTimer>

namespace {
struct ProbeRecord {
    QString name;
    int values[16] = {};
};

// Volatile, so that the compiler keeps the allocation and the overwrite of its only pointer.
ProbeRecord* volatile dropped = nullptr;

void dropProbeRecord()
{
    dropped = new ProbeRecord{QStringLiteral("never freed")};
    dropped = nullptr;
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTimer::singleShot(0, &app, [] {
        dropProbeRecord();
        QApplication::quit();
    });
    return QApplication::exec();
}
