#pragma once
// The release service's answers for one cloud release of the simulated board (ZW-BMS-16S,
// flash at 0x08004000): the device's update offer, the release's metadata and the image.
#include <QCryptographicHash>

#include "support/loopback_http_server.h"

inline LoopbackHttpServer::Handler cloudReleaseScript(QByteArray file, QString version)
{
    const QByteArray sha = QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex();
    return [file, sha, version](const RecordedRequest& r) {
        const std::string v = version.toStdString();
        if (r.path().startsWith("/v1/devices/"))
            return ScriptedAnswer::json(200, Json{{"data", {{"ota", {{"available", true}, {"version", v},
                                                                     {"ticket", "t"}, {"expiresAt", 4102444800000}}}}}});
        if (r.path() == "/v1/firmware/metadata") {
            ScriptedAnswer a = ScriptedAnswer::json(
                200, Json{{"schemaVersion", 1},
                          {"product", {{"bmsType", "ZW-BMS-16S"}}},
                          {"firmware", {{"version", v}, {"fileName", "zw-" + v + ".bin"}, {"sizeBytes", file.size()},
                                        {"sha256", sha.toStdString()}}},
                          {"upgrade", {{"dataType", "program"}, {"dataStartAddress", "0x00000000"},
                                       {"flashStartAddress", "0x08004000"}, {"erasePageSize", 1024}, {"mcuFamily", 1},
                                       {"transportPacketSize", 256}, {"bootloaderBaudRateUart", 115200},
                                       {"bootloaderBaudRateCAN", 250000}}}});
            a.headers = {{"x-firmware-sha256", sha}};
            return a;
        }
        ScriptedAnswer a;
        a.contentType = "application/octet-stream";
        a.body = file;
        a.headers = {{"x-firmware-sha256", sha}};
        return a;
    };
}
