#pragma once
// Number texts shared by the records' display and developer forms.
#include <cmath>

#include <QLocale>
#include <QString>

// The shortest decimal text that reads back as the same number, with at least one digit
// after the point: 25.0, -10.0, 45.5, 0.05.
inline QString shortestRealText(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}
