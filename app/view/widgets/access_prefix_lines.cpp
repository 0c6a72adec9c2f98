/*
 * Turns typed text into a list, comparing prefixes after trimming and by case: the lines "A", " a"
 * and "A " give A and a.
 */
#include "view/widgets/access_prefix_lines.h"

#include <QRegularExpression>

QStringList accessPrefixLines(const QString& text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    QStringList out;
    for (const QString& piece : text.split(lineBreaks)) {
        const QString prefix = piece.trimmed();
        if (!prefix.isEmpty() && !out.contains(prefix))
            out << prefix;
    }
    return out;
}
