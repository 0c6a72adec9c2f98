// The configuration limit file parser: the XML tree and the board description made of it.
// Beyond "no crash": a file is refused only with XmlParseError or ConfigFormatError; a
// description has one item per entry of its map, named as the entry says, with the byte
// count its items add up to; and where an item's bounds are plain numbers that fit its
// width, the codec accepts both bounds and each listed choice.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "model/bms_model/config_format_error.h"
#include "model/bms_model/config_limit_file_model.h"
#include "model/bms_model/config_xml_codec.h"
#include "tools/xml_element.h"

namespace {
bool holds(const ConfigItem& item, qint64 shown)
{
    try {
        ConfigXmlCodec::_validate(item, shown);
        return true;
    } catch (const ConfigFormatError&) {
        return false;
    }
}

bool fitsWidth(const ConfigItem& item, qint64 raw)
{
    return (item.byteCount == 1 || item.byteCount == 2 || item.byteCount == 4) && raw >= 0
        && raw < (qint64(1) << (8 * item.byteCount));
}

void checkItem(const ConfigItem& item)
{
    if (item.configType == ConfigType::lineEdit && !item.converts() && item.min <= item.max && fitsWidth(item, item.min)
        && fitsWidth(item, item.max)) {
        fuzz::require(holds(item, item.min) && holds(item, item.max), "a plain item's bounds are accepted");
    }
    if (item.configType == ConfigType::comboBox && item.conboBoxItems)
        for (const auto& [label, value] : *item.conboBoxItems)
            if (fitsWidth(item, value))
                fuzz::require(holds(item, value), "a listed choice is accepted");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    XmlElement root;
    try {
        root = XmlElement::parse(text);
    } catch (const XmlParseError&) {
        return 0;
    }
    BmsConfig config;
    try {
        config = ConfigLimitFileModel::fromDocument(root, 7);
    } catch (const ConfigFormatError&) {
        return 0;
    }
    const XmlElement* map = root.child(QStringLiteral("config_map"));
    fuzz::require(map && map->children.size() == config.configList.size(), "one item per map entry");
    qint64 bytes = 0;
    for (std::size_t i = 0; i < config.configList.size(); ++i) {
        const ConfigItem& item = config.configList[i];
        fuzz::require(item.name == map->children[i].child(QStringLiteral("name"))->text(), "an item keeps its entry's name");
        fuzz::require(!item.data.has_value() && !item.hasError, "a description carries no values");
        bytes += item.byteCount;
        checkItem(item);
    }
    fuzz::require(config.configByteCount == bytes && config.memeryType == 7, "the byte count adds up");
    return 0;
}
