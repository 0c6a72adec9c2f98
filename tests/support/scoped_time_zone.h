#pragma once
// Runs a test body under another local time zone, restoring the one before at its end.
#include <ctime>

#include <QByteArray>
#include <QtGlobal>

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : _old(qgetenv("TZ")), _had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (_had)
            qputenv("TZ", _old);
        else
            qunsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    QByteArray _old;
    bool _had;
};
