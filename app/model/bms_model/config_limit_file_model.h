#pragma once
// Reads the configuration limit file of a board type (assets/config_limit/
// config_limit_<type>.xml) into its BmsConfig: start address, byte order and the items
// with widths, bounds, choices, conversions and units, no values. Only the XML parse
// leaves the UI loop, on a worker thread made for that one call.
#include <QString>
#include <qcoro/qcorotask.h>

#include "model/bms_model/bms_config.h"

class XmlElement;

class ConfigLimitFileModel {
public:
    static ConfigLimitFileModel& instance();
    // A limit file above this is refused: far more than any board's description needs
    // (the configuration it describes is at most 1 MiB of XML).
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

    // "config_limit/config_limit_<type>.xml", inside the asset folder.
    static QString assetPath(int boardType);

    // The description of the board type; throws ConfigFormatError (missing or empty
    // asset, XML error, a missing element, an integer that does not parse).
    QCoro::Task<BmsConfig> decodeLimitFile(int boardType);
    // Parses on a short-lived worker thread; throws XmlParseError.
    QCoro::Task<XmlElement> parseXmlAsync(QString text);
    QCoro::Task<BmsConfig> _parseXml(QString text, int boardType);

    // The description from a parsed limit file (on the caller's thread; the simulator lays
    // out its RAM with it). Throws ConfigFormatError.
    static BmsConfig fromDocument(const XmlElement& root, int boardType);
    // Reads and parses the asset at once; for tools and the simulator.
    static BmsConfig loadNow(int boardType);

private:
    ConfigLimitFileModel() = default;
};
