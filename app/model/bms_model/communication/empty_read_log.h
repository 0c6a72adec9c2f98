#pragma once
// The log of a CAN adapter's empty reads. A waiting reply takes a read or two that bring
// nothing; a silent BMS makes every read of every poll empty, dozens a second. A run of
// empty reads is logged once when it grows long, then only counted, and its length is
// logged when frames come again.
#include <QLoggingCategory>

class EmptyReadLog {
public:
    static constexpr int kLoggedAfter = 10;

    explicit EmptyReadLog(const QLoggingCategory& category, const char* what) : _category(category), _what(what) {}

    void empty()
    {
        if (++_run == kLoggedAfter)
            qCDebug(_category).noquote() << QStringLiteral("%1: %2 reads in a row brought nothing; further ones are counted")
                                                .arg(QLatin1String(_what))
                                                .arg(_run);
    }
    void frames()
    {
        if (_run >= kLoggedAfter)
            qCDebug(_category).noquote() << QStringLiteral("%1: frames again after %2 empty reads").arg(QLatin1String(_what)).arg(_run);
        _run = 0;
    }

private:
    const QLoggingCategory& _category;
    const char* _what;
    int _run = 0;
};
