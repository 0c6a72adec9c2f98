#pragma once
// The configuration XML file: a filled BmsConfig written as
//   <data><board><boardType>3</boardType></board>
//         <config><config_0><name>...</name><data>raw</data></config_0>...</config></data>
// and read back into shown values. Strict decoding (cloud files) wants the whole
// configuration exactly; lenient decoding (local files) matches entries by name and skips
// unknown ones. Refusals are ConfigFormatErrors.
#include <map>
#include <optional>

#include <QByteArray>
#include <QString>

#include "model/bms_model/bms_config.h"

class ConfigXmlCodec {
public:
    static constexpr qsizetype kMaxBytes = 1024 * 1024;

    // The UTF-8 document; throws ConfigFormatError.
    static QByteArray encode(const BmsConfig& config);
    // Item index -> shown value; throws ConfigFormatError (also for invalid UTF-8 and XML
    // syntax errors, with the parser's message). Changes nothing in config.
    static std::map<int, qint64> decode(const QByteArray& bytes, const BmsConfig& config, bool requireComplete = true);

    // An optional sign, then decimal digits or "0x" and hexadecimal digits; surrounding
    // white space is ignored. None for anything else or beyond 64 bits.
    static std::optional<qint64> parseInteger(const QString& text);

    // Shown value of a raw one and back, by the item's conversion expressions.
    static qint64 _display(const ConfigItem& item, qint64 raw);
    static qint64 _raw(const ConfigItem& item, qint64 shown);
    // Whether shown value v may be stored in the item; throws ConfigFormatError.
    static void _validate(const ConfigItem& item, qint64 shown);
};
