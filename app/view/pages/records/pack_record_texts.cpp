#include "view/pages/records/pack_record_texts.h"

#include "generated/app_localizations.h"

QStringList PackRecordTexts::statuses()
{
    return {QStringLiteral("passed"), QStringLiteral("failed"), QStringLiteral("error"), QStringLiteral("cancelled")};
}

QString PackRecordTexts::statusLabel(const QString& status)
{
    if (status == QLatin1String("passed"))
        return tr2("Passed", "通过");
    if (status == QLatin1String("failed"))
        return tr2("Failed", "不通过");
    if (status == QLatin1String("error"))
        return tr2("Error", "异常");
    if (status == QLatin1String("cancelled"))
        return tr2("Stopped", "已停止");
    return status;
}

QString PackRecordTexts::reportStateLabel(const QString& state)
{
    if (state == QLatin1String("none"))
        return tr2("No custom report", "无自定义报告");
    if (state == QLatin1String("pending"))
        return tr2("Report generation pending", "等待生成报告");
    if (state == QLatin1String("writing"))
        return tr2("Saving report", "正在保存报告");
    if (state == QLatin1String("ready"))
        return tr2("Report saved", "报告已保存");
    return tr2("Report incomplete or failed; run result retained", "报告未完成或生成失败；运行结果已保留");
}

QString PackRecordTexts::sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KiB");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MiB");
}
