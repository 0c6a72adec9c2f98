#include "model/bms_model/config_item.h"

#include <QStringList>

namespace {
QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }
QString quotedOrNone(const std::optional<QString>& text) { return text ? quoted(*text) : QStringLiteral("N/A"); }
} // namespace

void ConfigItem::putChoice(Choices& choices, const QString& label, qint64 value)
{
    for (auto& [existing, raw] : choices) {
        if (existing == label) {
            raw = value;
            return;
        }
    }
    choices.emplace_back(label, value);
}

QString ConfigItem::toString() const
{
    QStringList choices;
    if (conboBoxItems)
        for (const auto& [label, raw] : *conboBoxItems)
            choices << quoted(label) + QStringLiteral(": ") + QString::number(raw);
    return QStringLiteral("ConfigItem{name: ") + quoted(name) + QStringLiteral(", englishName: ") +
           quotedOrNone(englishName) + QStringLiteral(", byteCount: ") + QString::number(byteCount) +
           QStringLiteral(", configType: ") + configTypeName(configType) + QStringLiteral(", data: ") +
           (data ? QString::number(*data) : QStringLiteral("N/A")) + QStringLiteral(", max: ") + QString::number(max) +
           QStringLiteral(", min: ") + QString::number(min) + QStringLiteral(", conboBoxItems: {") +
           choices.join(QStringLiteral(", ")) + QStringLiteral("}, numToDisplay: ") + quotedOrNone(numToDisplay) +
           QStringLiteral(", displayToNum: ") + quotedOrNone(displayToNum) + QStringLiteral(", unit: ") +
           quotedOrNone(unit) + QStringLiteral(", hasError: ") +
           (hasError ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char('}');
}
