#include "model/bms_model/config_xml_codec.h"

#include <set>

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamWriter>

#include "model/bms_model/config_format_error.h"
#include "tools/data_conversion.h"
#include "tools/xml_element.h"

namespace {
[[noreturn]] void refuseXml(const char* message) { throw ConfigFormatError(message); }

qint64 convert(const QString& expression, qint64 value)
{
    try {
        return DataConversion::mathExpressions(expression, value);
    } catch (const ConversionError&) {
        // An expression that gives no finite number for this value cannot be stored.
        refuseXml("Unsupported configuration field");
    }
}

// A value parseInteger refused: said with the field, its line and what is wrong.
// An entry refused for a reason of the codec's: said with its field and line.
[[noreturn]] void refuseEntry(const char* message, const QString& field, qint64 line)
{
    ConfigFormatError error(message);
    error.field = field.trimmed();
    error.valueLine = line;
    throw error;
}

[[noreturn]] void refuseValue(const QString& field, const XmlElement& data)
{
    static const QRegularExpression integer(QStringLiteral("^[+-]?(0x[0-9a-fA-F]+|[0-9]+)$"));
    static const QRegularExpression decimal(QStringLiteral("^[+-]?([0-9]+\\.[0-9]*|\\.[0-9]+)$"));
    ConfigFormatError error("Invalid configuration value");
    error.value = data.text().trimmed();
    if (integer.match(error.value).hasMatch())
        error.valueFault = ConfigFormatError::ValueFault::tooLarge;
    else if (decimal.match(error.value).hasMatch())
        error.valueFault = ConfigFormatError::ValueFault::fraction;
    else
        error.valueFault = ConfigFormatError::ValueFault::notANumber;
    error.field = field.trimmed();
    error.valueLine = data.line;
    throw error;
}

const QRegularExpression& entryTag()
{
    static const QRegularExpression re(QStringLiteral("^config_(0|[1-9][0-9]*)$"));
    return re;
}

const QRegularExpression& declaration()
{
    static const QRegularExpression re(QStringLiteral("<!\\s*(DOCTYPE|ENTITY)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

std::optional<int> tagIndex(const QString& tag)
{
    const QRegularExpressionMatch match = entryTag().match(tag);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int index = match.captured(1).toInt(&ok);
    return ok ? std::optional<int>(index) : std::nullopt;
}
} // namespace

std::optional<qint64> ConfigXmlCodec::parseInteger(const QString& text)
{
    QString s = text.trimmed();
    bool negative = false;
    if (s.startsWith(QLatin1Char('+')) || s.startsWith(QLatin1Char('-'))) {
        negative = s.front() == QLatin1Char('-');
        s.remove(0, 1);
    }
    int base = 10;
    if (s.startsWith(QLatin1String("0x"))) {
        base = 16;
        s.remove(0, 2);
    }
    if (s.isEmpty())
        return std::nullopt;
    for (const QChar c : s) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const bool hex = (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!digit && !(base == 16 && hex))
            return std::nullopt;
    }
    bool ok = false;
    const quint64 magnitude = s.toULongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    if (negative) {
        if (magnitude > quint64(1) << 63)
            return std::nullopt;
        return magnitude == quint64(1) << 63 ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    }
    if (magnitude > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return qint64(magnitude);
}

qint64 ConfigXmlCodec::_display(const ConfigItem& item, qint64 raw)
{
    return item.converts() ? convert(*item.numToDisplay, raw) : raw;
}

qint64 ConfigXmlCodec::_raw(const ConfigItem& item, qint64 shown)
{
    if (!item.converts())
        return shown;
    if (!item.displayToNum)
        refuseXml("Unsupported configuration field");
    return convert(*item.displayToNum, shown);
}

void ConfigXmlCodec::_validate(const ConfigItem& item, qint64 shown)
{
    const qint64 raw = _raw(item, shown);
    switch (item.configType) {
    case ConfigType::comboBox: {
        bool known = false;
        if (item.conboBoxItems)
            for (const auto& [label, value] : *item.conboBoxItems)
                known = known || value == raw;
        if (!known)
            refuseXml("Invalid configuration option");
        break;
    }
    case ConfigType::lineEdit: {
        const qint64 a = _display(item, item.min);
        const qint64 b = _display(item, item.max);
        if (shown < std::min(a, b) || shown > std::max(a, b))
            refuseXml("Configuration outside allowed range");
        break;
    }
    case ConfigType::undefined:
        refuseXml("Unsupported configuration field");
    }
    if (item.byteCount != 1 && item.byteCount != 2 && item.byteCount != 4)
        refuseXml("Configuration does not fit field width");
    if (raw < 0 || raw >= (qint64(1) << (8 * item.byteCount)))
        refuseXml("Configuration does not fit field width");
}

QByteArray ConfigXmlCodec::encode(const BmsConfig& config)
{
    if (config.memeryType <= 0 || config.configList.empty())
        refuseXml("Configuration is not initialized");
    std::vector<qint64> raws;
    raws.reserve(config.configList.size());
    for (const ConfigItem& item : config.configList) {
        if (!item.data || item.hasError)
            refuseXml("Incomplete configuration");
        _validate(item, *item.data);
        raws.push_back(_raw(item, *item.data));
    }

    QByteArray out;
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    writer.writeStartDocument(QStringLiteral("1.0"));
    writer.writeStartElement(QStringLiteral("data"));
    writer.writeStartElement(QStringLiteral("board"));
    writer.writeTextElement(QStringLiteral("boardType"), QString::number(config.memeryType));
    writer.writeEndElement();
    writer.writeStartElement(QStringLiteral("config"));
    for (std::size_t i = 0; i < config.configList.size(); ++i) {
        writer.writeStartElement(QStringLiteral("config_") + QString::number(i));
        writer.writeTextElement(QStringLiteral("name"), config.configList[i].name);
        writer.writeTextElement(QStringLiteral("data"), QString::number(raws[i]));
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    if (out.size() > kMaxBytes)
        refuseXml("Configuration XML is too large");
    return out;
}

std::map<int, qint64> ConfigXmlCodec::decode(const QByteArray& bytes, const BmsConfig& config, bool requireComplete)
{
    const bool strict = requireComplete;
    if (bytes.size() > kMaxBytes || config.configList.empty())
        refuseXml("Invalid configuration size");

    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        refuseXml("Configuration XML is not valid UTF-8");

    // Before any parsing: no document type or entity declaration is ever looked at.
    if (text.contains(declaration()))
        refuseXml("XML declarations are not supported");

    XmlElement root;
    try {
        root = XmlElement::parse(text);
    } catch (const XmlParseError& e) {
        ConfigFormatError error(e.what());
        error.line = e.line;
        error.column = e.column;
        error.parserReason = e.reason;
        error.tooDeepElement = e.tooDeepElement;
        throw error;
    }
    if (root.name != QLatin1String("data") || root.countChildren(QStringLiteral("board")) != 1 ||
        root.countChildren(QStringLiteral("config")) != 1)
        refuseXml("Invalid configuration structure");
    const XmlElement& board = *root.child(QStringLiteral("board"));
    const XmlElement& entries = *root.child(QStringLiteral("config"));
    if (strict && (root.children.size() != 2 || board.children.size() != 1))
        refuseXml("Unknown configuration structure");

    const XmlElement* boardType = board.child(QStringLiteral("boardType"));
    if (board.countChildren(QStringLiteral("boardType")) != 1 ||
        parseInteger(boardType->text()) != std::optional<qint64>(config.memeryType))
        refuseXml("Incompatible board type");

    std::map<int, qint64> values;
    std::set<QString> tagsSeen;
    const auto& items = config.configList;
    for (const XmlElement& entry : entries.children) {
        const std::optional<int> tagged = tagIndex(entry.name);
        if (strict && (!tagged || !tagsSeen.insert(entry.name).second))
            refuseXml("Invalid configuration entry tag");
        if (entry.countChildren(QStringLiteral("name")) != 1 || entry.countChildren(QStringLiteral("data")) != 1 ||
            entry.children.size() != 2) {
            const XmlElement* named = entry.child(QStringLiteral("name"));
            refuseEntry("Invalid configuration entry", named ? named->text() : entry.name, entry.line);
        }
        const XmlElement& data = *entry.child(QStringLiteral("data"));
        const QString name = entry.child(QStringLiteral("name"))->text();
        const std::optional<qint64> raw = parseInteger(data.text());
        if (!raw)
            refuseValue(name, data);

        std::optional<int> index = tagged;
        if (!index || *index >= int(items.size()) || items[std::size_t(*index)].name != name) {
            if (strict)
                refuseXml("Unknown configuration field");
            index.reset();
            for (std::size_t i = 0; i < items.size() && !index; ++i)
                if (items[i].name == name)
                    index = int(i);
            if (!index)
                continue; // an entry this board does not have
        }
        if (values.count(*index))
            refuseEntry("Duplicate configuration field", name, entry.line);
        const ConfigItem& item = items[std::size_t(*index)];
        qint64 shown = 0;
        try {
            shown = _display(item, *raw);
            // Also lenient: a value the field cannot hold must not reach the packed image.
            _validate(item, shown);
            if (strict && _raw(item, shown) != *raw)
                refuseXml("Configuration conversion loses data");
        } catch (const ConfigFormatError& e) {
            refuseEntry(e.what(), name, data.line);
        }
        values[*index] = shown;
    }
    if (strict && values.size() != items.size())
        refuseXml("Missing configuration field");
    return values;
}
