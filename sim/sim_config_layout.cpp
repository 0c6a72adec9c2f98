#include "sim_config_layout.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "model/bms_model/config_limit_file_model.h"
#include "model/bms_model/config_xml_codec.h"
#include "tools/app_assets.h"
#include "tools/xml_element.h"

namespace {
std::optional<SimConfigBlock> blockOf(int boardType, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        const XmlElement root = XmlElement::parse(QString::fromUtf8(file.readAll()));
        const BmsConfig config = ConfigLimitFileModel::fromDocument(root, boardType);
        const XmlElement* map = root.child(QStringLiteral("config_map"));
        SimConfigBlock block{boardType, config.startAddress, Bytes(std::size_t(config.configByteCount), 0)};
        std::size_t offset = 0;
        for (std::size_t i = 0; i < config.configList.size(); ++i) {
            const int width = config.configList[i].byteCount;
            const XmlElement* factory = map->children[i].child(QStringLiteral("default"));
            const quint64 raw = factory ? quint64(ConfigXmlCodec::parseInteger(factory->text()).value_or(0)) : 0;
            for (int b = 0; b < width; ++b) {
                const int shift = config.endian == ConfigByteOrder::little ? 8 * b : 8 * (width - 1 - b);
                block.bytes[offset + std::size_t(b)] = std::uint8_t(raw >> shift);
            }
            offset += std::size_t(width);
        }
        return block;
    } catch (const std::exception&) {
        return std::nullopt; // a broken limit file leaves the plain pattern
    }
}
} // namespace

const std::vector<SimConfigBlock>& SimConfigLayout::blocks()
{
    static const std::vector<SimConfigBlock> all = [] {
        std::vector<SimConfigBlock> found;
        const QString folder = AppAssets::path(QStringLiteral("config_limit"));
        if (folder.isEmpty())
            return found;
        static const QRegularExpression fileName(QStringLiteral("^config_limit_([1-9][0-9]*)\\.xml$"));
        for (const QString& entry : QDir(folder).entryList({QStringLiteral("config_limit_*.xml")}, QDir::Files)) {
            const QRegularExpressionMatch match = fileName.match(entry);
            if (!match.hasMatch())
                continue;
            if (auto block = blockOf(match.captured(1).toInt(), QDir(folder).filePath(entry)))
                found.push_back(std::move(*block));
        }
        return found;
    }();
    return all;
}

void SimConfigLayout::apply(Bytes& ram)
{
    for (const SimConfigBlock& block : blocks()) {
        if (block.startAddress < 0 || std::size_t(block.startAddress) + block.bytes.size() > ram.size())
            continue;
        std::copy(block.bytes.begin(), block.bytes.end(), ram.begin() + block.startAddress);
    }
}
