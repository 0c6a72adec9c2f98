/*
 * Gives the display texts for the fields and failures of a battery information write, in the
 * language of the catalogue passed in. Both functions work from their arguments alone, so a text
 * must be asked for again after a language change.
 */
#include "view/pages/battery_info_write/battery_info_write_texts.h"

#include "generated/app_localizations.h"

QString BatteryInfoWriteTexts::fieldLabel(BatteryInfoWriteField field, const AppLocalizations& l10n)
{
    switch (field) {
    case BatteryInfoWriteField::manufacturer: return l10n.pick("Battery Manufacturer", "电池生产厂商");
    case BatteryInfoWriteField::batteryModel: return l10n.pick("Battery Model", "电池型号");
    case BatteryInfoWriteField::productionTime: return l10n.pick("Battery Production Date", "电池生产日期");
    case BatteryInfoWriteField::bmsModel: return l10n.pick("BMS Model Number", "BMS具体型号");
    case BatteryInfoWriteField::productionLotNumber: return l10n.pick("Battery Batch Number", "电池生产批号");
    case BatteryInfoWriteField::batterySerial: return l10n.pick("Battery Serial Number", "电池序列号");
    }
    // A value outside the enum gives an empty label.
    return {};
}

QString BatteryInfoWriteTexts::failureText(const std::optional<QString>& code, const std::optional<QString>& message,
                                           const AppLocalizations& l10n)
{
    // A missing code becomes an empty string, which matches none of the codes below.
    const QString c = code.value_or(QString());
    // A known code takes precedence over the message, so its text is translated even when a
    // message came with it.
    if (c == QLatin1String("batteryInfo.scan.parse"))
        return l10n.pick("A scan parsing rule failed", "扫码规则解析失败");
    if (c == QLatin1String("batteryInfo.input.invalid"))
        return l10n.pick("A value contains unsupported characters or exceeds its byte limit", "含有不支持的字符或超过字节限制");
    if (c == QLatin1String("batteryInfo.device.notConnected"))
        return l10n.pick("No BMS device is connected", "尚未连接 BMS 设备");
    if (c == QLatin1String("batteryInfo.write.duplicate"))
        return l10n.pick("The same scan was already written to the current device", "当前设备已写入过相同扫码内容");
    if (c == QLatin1String("batteryInfo.device.changed"))
        return l10n.pick("The connected device changed during the write", "写入过程中连接设备已变更");
    // For an unknown code the message is shown as it came, in its own language: "timeout" stays
    // "timeout". With an empty or absent message the general text below is used.
    if (message && !message->isEmpty())
        return *message;
    return l10n.pick("Battery information write failed", "电池信息写入失败");
}
