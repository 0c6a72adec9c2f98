/*
 * Swaps in a process-wide Qt message handler that appends what it receives to a list, and puts the
 * earlier handler back on destruction.
 */
#pragma once
// Developer log lines written while the object lives.
#include <algorithm>

#include <QString>
#include <QStringList>
#include <QtGlobal>

class LogCapture {
public:
    LogCapture()
    {
        // Set before the handler is installed, so that the first message it receives already has a
        // list to go to.
        s_lines = &lines;
        _previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(_previous);
        s_lines = nullptr;
    }
    bool contains(const QString& text) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(text); });
    }
    QString all() const { return lines.join(QLatin1Char('\n')); }
    QStringList lines;

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& msg)
    {
        if (s_lines)
            s_lines->append(msg);
    }
    static inline QStringList* s_lines = nullptr;
    QtMessageHandler _previous = nullptr;
};
