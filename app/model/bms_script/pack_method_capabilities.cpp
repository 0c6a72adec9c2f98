#include "model/bms_script/pack_method_capabilities.h"

const QStringList& packKnownCapabilities()
{
    static const QStringList known{
        QStringLiteral("bms.read"),     QStringLiteral("bms.control"),   QStringLiteral("bms.config"),
        QStringLiteral("bms.connect"),  QStringLiteral("communication"), QStringLiteral("network.http"),
        QStringLiteral("host.ui"),      QStringLiteral("camera"),        QStringLiteral("records.local"),
        QStringLiteral("files.export"), QStringLiteral("files.open"),    QStringLiteral("assets.read"),
    };
    return known;
}

const std::vector<std::pair<QString, QString>>& packMethodCapabilities()
{
    static const std::vector<std::pair<QString, QString>> table = [] {
        const char* rows[][2] = {
            {"records.save", "records.local"},
            {"records.beginFile", "records.local"},
            {"records.writeChunk", "records.local"},
            {"records.finishFile", "records.local"},
            {"records.abortFile", "records.local"},
            {"records.reportFailure", "records.local"},
            {"records.exportFile", "files.export"},
            {"bms.scan", "bms.connect"},
            {"bms.stopScan", "bms.connect"},
            {"bms.connect", "bms.connect"},
            {"bms.getConnection", "bms.connect"},
            {"bms.disconnect", "bms.connect"},
            {"bms.readSnapshot", "bms.read"},
            {"bms.readIdentity", "bms.read"},
            {"bms.readRssi", "bms.connect"},
            {"bms.setAutomaticTesting", "bms.connect"},
            {"bms.readBatteryInfo", "bms.read"},
            {"bms.readRam", "bms.read"},
            {"bms.readLogs", "bms.read"},
            {"bms.calibrateTime", "bms.control"},
            {"bms.cancelOperations", "bms.control"},
            {"bms.factoryReset", "bms.control"},
            {"bms.downloadConfiguration", "bms.config"},
            {"files.open", "files.open"},
            {"files.readAsset", "assets.read"},
            {"bms.readConfiguration", "bms.read"},
            {"bms.readProductionInfo", "bms.read"},
            {"communication.listInterfaces", "communication"},
            {"communication.getInfo", "communication"},
            {"network.request", "network.http"},
        };
        std::vector<std::pair<QString, QString>> methods;
        for (const auto& row : rows)
            methods.emplace_back(QString::fromLatin1(row[0]), QString::fromLatin1(row[1]));
        return methods;
    }();
    return table;
}

std::optional<QString> packMethodCapability(const QString& method)
{
    for (const auto& [name, capability] : packMethodCapabilities())
        if (name == method)
            return capability;
    return std::nullopt;
}
