#pragma once
// Pack files for tests: a valid pack with the given capabilities, body and stored state,
// as the bytes of a ".bms-pack.js" file.
#include <QByteArray>
#include <QStringList>

#include "core/json.h"
#include "model/bms_script/pack_package_codec.h"

inline PackPackage testPack(const QStringList& capabilities, const QString& source = QStringLiteral("return;\n"),
                            Json state = Json::object(), const QString& packageId = QStringLiteral("com.example.eol"))
{
    Json requested = Json::array();
    for (const QString& capability : capabilities)
        requested.push_back(toStd(capability));
    Json metadata{{"packageId", toStd(packageId)}, {"packageVersion", "1.2.0"}, {"displayName", "End of line"},
                  {"sdkMajor", 1}, {"stateSchemaVersion", 1}, {"supportedModels", Json::array()},
                  {"requestedCapabilities", requested}};
    return PackPackage(std::move(metadata), std::move(state), source);
}

inline QByteArray testPackBytes(const QStringList& capabilities, const QString& source = QStringLiteral("return;\n"),
                                Json state = Json::object(), const QString& packageId = QStringLiteral("com.example.eol"))
{
    return PackPackageCodec::shared().encode(testPack(capabilities, source, std::move(state), packageId));
}
