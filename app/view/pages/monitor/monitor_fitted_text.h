#pragma once
// Values that shrink to fit their tile: the largest font, down to a floor, at which every
// line of the text fits the width.
#include <QFont>
#include <QString>

class MonitorFittedText {
public:
    static QFont fit(QFont font, const QString& text, int width, qreal minPointSize = 6.0);
    static QString accessibleLabel(const QString& label, const QString& value) { return label + QStringLiteral(": ") + value; }
};
