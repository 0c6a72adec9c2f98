#include "model/barcode_scan/barcode_scan_camera_choice.h"

#include <QHash>

namespace {
QString baseName(const QString& name)
{
    if (!name.endsWith(QLatin1Char(')')))
        return name;
    const qsizetype open = name.lastIndexOf(QLatin1String(" ("));
    return open > 0 ? name.left(open) : name;
}
} // namespace

QList<BarcodeScanCameraChoice> barcodeScanCameraChoices(const QStringList& names)
{
    QStringList bases;
    QHash<QString, int> counts;
    for (const QString& name : names) {
        bases << baseName(name);
        ++counts[bases.back()];
    }
    QList<BarcodeScanCameraChoice> choices;
    QHash<QString, int> seen;
    for (qsizetype i = 0; i < names.size(); ++i) {
        QString label = bases[i];
        if (counts.value(label) > 1)
            label += QStringLiteral(" (%1)").arg(++seen[bases[i]]);
        choices.append({names[i], label});
    }
    return choices;
}
