// Limit files: how their elements become a BmsConfig, which files are refused, and that
// the shipped ones describe the simulated BMS's configuration memory.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "model/bms_model/config_format_error.h"
#include "model/bms_model/config_limit_file_model.h"
#include "model/bms_model/config_xml_codec.h"
#include "simulated_bms.h"
#include "support/sync_await.h"
#include "tools/app_assets.h"
#include "tools/xml_element.h"

namespace {
// One item of a limit file, changed as a case needs.
QString itemXml(const QString& inner = QStringLiteral("<name>V</name><byte_number>2</byte_number><type>line_edit</type>"))
{
    return QStringLiteral("<item_0>") + inner + QStringLiteral("</item_0>");
}

QString limitFile(const QString& items, const QString& sys = QStringLiteral(
                                             "<start_address>0x2000</start_address><endian>BIG_ENDIAN</endian>"))
{
    return QStringLiteral("<?xml version=\"1.0\"?><any><sys_config>") + sys + QStringLiteral("</sys_config><config_map>") +
           items + QStringLiteral("</config_map></any>");
}

// An asset folder of our own for the life of the object.
class AssetFolder {
public:
    AssetFolder()
    {
        QDir(dir.path()).mkpath(QStringLiteral("config_limit"));
        qputenv("QUORVANE_ASSET_DIR", dir.path().toUtf8());
    }
    ~AssetFolder() { qunsetenv("QUORVANE_ASSET_DIR"); }
    void write(int boardType, const QByteArray& text)
    {
        QFile file(QDir(dir.path()).filePath(ConfigLimitFileModel::assetPath(boardType)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QTemporaryDir dir;
};

BmsConfig decode(int boardType) { return syncAwait(ConfigLimitFileModel::instance().decodeLimitFile(boardType)); }

std::string refusal(int boardType)
{
    try {
        decode(boardType);
    } catch (const ConfigFormatError& e) {
        return e.what();
    }
    return "accepted";
}
} // namespace

TEST(ConfigLimitFileModel, ReadsTheAssetOfTheBoardTypeIntoItsDescription)
{
    AssetFolder assets;
    assets.write(3, limitFile(itemXml(QStringLiteral(
                                  "<name>单体过压</name><english_name>Cell overvoltage</english_name><byte_number>2</byte_number>"
                                  "<type>line_edit</type><max>4200</max><min>3000</min><unit>mV</unit><default>1</default>")) +
                              QStringLiteral("<b><name>T</name><byte_number>4</byte_number><type>line_edit</type>"
                                             "<num_to_display>num/10</num_to_display><display_to_num>num*10</display_to_num></b>"
                                             "<c><name>S</name><byte_number>1</byte_number><type>combo_box</type>"
                                             "<items><x><name>Off</name><value>0</value></x><y><name>On</name><value>1</value></y>"
                                             "<z><name>Off</name><value>2</value></z></items></c>"
                                             "<d><name>U</name><byte_number>1</byte_number><type>slider</type></d>"))
                        .toUtf8());
    assets.write(4, limitFile(itemXml(), QStringLiteral("<start_address>8192</start_address><endian>little_endian</endian>"))
                        .toUtf8());
    const BmsConfig config = decode(3);
    EXPECT_EQ(config.memeryType, 3);
    EXPECT_EQ(config.startAddress, 0x2000);
    EXPECT_EQ(config.endian, ConfigByteOrder::big);
    EXPECT_EQ(config.configByteCount, 8);
    ASSERT_EQ(config.configList.size(), 4u);
    const ConfigItem& v = config.configList[0];
    EXPECT_EQ(v.name, QStringLiteral("单体过压"));
    EXPECT_EQ(v.englishName, QStringLiteral("Cell overvoltage"));
    EXPECT_EQ(v.byteCount, 2);
    EXPECT_EQ(v.configType, ConfigType::lineEdit);
    EXPECT_EQ(v.min, 3000);
    EXPECT_EQ(v.max, 4200);
    EXPECT_EQ(v.unit, QStringLiteral("mV"));
    EXPECT_FALSE(v.data.has_value());
    EXPECT_FALSE(v.hasError);
    EXPECT_FALSE(v.conboBoxItems.has_value());
    const ConfigItem& t = config.configList[1];
    EXPECT_EQ(t.min, 0) << "absent bounds are 0";
    EXPECT_EQ(t.max, 0);
    EXPECT_EQ(t.numToDisplay, QStringLiteral("num/10"));
    EXPECT_EQ(t.displayToNum, QStringLiteral("num*10"));
    EXPECT_FALSE(t.englishName.has_value());
    EXPECT_FALSE(t.unit.has_value());
    const ConfigItem& s = config.configList[2];
    EXPECT_EQ(s.configType, ConfigType::comboBox);
    EXPECT_EQ(*s.conboBoxItems, (ConfigItem::Choices{{QStringLiteral("Off"), 2}, {QStringLiteral("On"), 1}}))
        << "a repeated label keeps its place and its last value";
    EXPECT_EQ(config.configList[3].configType, ConfigType::undefined);

    const BmsConfig other = decode(4);
    EXPECT_EQ(other.startAddress, 0x2000) << "8192 and 0x2000 are one address";
    EXPECT_EQ(other.endian, ConfigByteOrder::big) << "only LITTLE_ENDIAN in capitals selects little-endian";
    EXPECT_TRUE(config.toString().startsWith(QStringLiteral("BmsConfig{startAddress: 8192, memeryType: 3, endian: "
                                                            "BIG_ENDIAN, configByteCount: 8, configList: [ConfigItem{name: "
                                                            "\"单体过压\", englishName: \"Cell overvoltage\", byteCount: 2, "
                                                            "configType: lineEdit, data: N/A, max: 4200, min: 3000, "
                                                            "conboBoxItems: {}, numToDisplay: N/A")));
}

TEST(ConfigLimitFileModel, BrokenFilesFailTheWholeLoad)
{
    AssetFolder assets;
    struct Case {
        const char* what;
        QString text;
    };
    const QString ok = QStringLiteral("<name>V</name><byte_number>2</byte_number><type>line_edit</type>");
    const Case cases[] = {
        {"syntax error", limitFile(itemXml()).left(60)},
        {"no sys_config", QStringLiteral("<any><config_map>") + itemXml() + QStringLiteral("</config_map></any>")},
        {"no config_map", QStringLiteral("<any><sys_config><start_address>1</start_address><endian>x</endian></sys_config></any>")},
        {"no start_address", limitFile(itemXml(), QStringLiteral("<endian>BIG_ENDIAN</endian>"))},
        {"no endian", limitFile(itemXml(), QStringLiteral("<start_address>1</start_address>"))},
        {"start address not a number", limitFile(itemXml(), QStringLiteral("<start_address>0x20g0</start_address><endian>B</endian>"))},
        {"item without name", limitFile(itemXml(QStringLiteral("<byte_number>2</byte_number><type>line_edit</type>")))},
        {"item without width", limitFile(itemXml(QStringLiteral("<name>V</name><type>line_edit</type>")))},
        {"item without type", limitFile(itemXml(QStringLiteral("<name>V</name><byte_number>2</byte_number>")))},
        {"width not a number", limitFile(itemXml(QStringLiteral("<name>V</name><byte_number>two</byte_number><type>x</type>")))},
        {"max not a number", limitFile(itemXml(ok + QStringLiteral("<max>4.2</max>")))},
        {"choice without value", limitFile(itemXml(ok + QStringLiteral("<items><a><name>Off</name></a></items>")))},
        {"choice without label", limitFile(itemXml(ok + QStringLiteral("<items><a><value>1</value></a></items>")))},
        {"document type", QStringLiteral("<!DOCTYPE any [<!ENTITY e \"1\">]>") + limitFile(itemXml())},
        {"width 0", limitFile(itemXml(QStringLiteral("<name>V</name><byte_number>0</byte_number><type>line_edit</type>")))},
        {"width 3", limitFile(itemXml(QStringLiteral("<name>V</name><byte_number>3</byte_number><type>line_edit</type>")))},
        {"width 8", limitFile(itemXml(QStringLiteral("<name>V</name><byte_number>8</byte_number><type>line_edit</type>")))},
        {"width -2", limitFile(itemXml(QStringLiteral("<name>V</name><byte_number>-2</byte_number><type>line_edit</type>")))},
        {"width past 32 bits",
         limitFile(itemXml(QStringLiteral("<name>V</name><byte_number>4294967298</byte_number><type>line_edit</type>")))},
        {"start address past 32 bits",
         limitFile(itemXml(), QStringLiteral("<start_address>0x100002000</start_address><endian>B</endian>"))},
        {"start address below 0", limitFile(itemXml(), QStringLiteral("<start_address>-1</start_address><endian>B</endian>"))},
        {"start address past the signed range",
         limitFile(itemXml(), QStringLiteral("<start_address>0x80000000</start_address><endian>B</endian>"))},
        {"above the size limit", limitFile(itemXml() + QString(ConfigLimitFileModel::kMaxFileBytes, QLatin1Char(' ')))},
    };
    for (const Case& c : cases) {
        assets.write(7, c.text.toUtf8());
        EXPECT_NE(refusal(7), "accepted") << c.what;
    }
    assets.write(7, QByteArray());
    EXPECT_EQ(refusal(7), "XML data is empty");
    const QString pipe = QDir(assets.dir.path()).filePath(ConfigLimitFileModel::assetPath(9));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_NE(refusal(9), "accepted") << "a named pipe in place of the file is never opened";
    EXPECT_NE(refusal(8), "accepted") << "no file for the board type";
}

TEST(ConfigLimitFileModel, ParseResumesOnTheUiLoopAndReportsErrors)
{
    QThread* parsedOn = nullptr;
    auto parse = [&]() -> QCoro::Task<void> {
        const XmlElement root = co_await ConfigLimitFileModel::instance().parseXmlAsync(limitFile(itemXml()));
        parsedOn = QThread::currentThread();
        EXPECT_EQ(root.name, QStringLiteral("any"));
    };
    syncAwait(parse());
    EXPECT_EQ(parsedOn, QCoreApplication::instance()->thread());
    EXPECT_THROW(syncAwait(ConfigLimitFileModel::instance().parseXmlAsync(QStringLiteral("<a>"))), XmlParseError);
}

// Every shipped board: widths 1, 2 and 4, both byte orders across the files, and the
// simulated BMS holds a valid factory configuration at each board's place.
TEST(ConfigLimitFileModel, ShippedBoardsDescribeTheSimulatedBmsMemory)
{
    const QDir folder(AppAssets::path(QStringLiteral("config_limit")));
    const QStringList files = folder.entryList({QStringLiteral("config_limit_*.xml")}, QDir::Files);
    SimulatedBms bms;
    const Bytes& ram = bms.state().ram;
    std::set<int> widths;
    std::set<ConfigByteOrder> orders;
    bool simulatedBoardShipped = false;
    for (const QString& file : files) {
        const int boardType = file.mid(13, file.size() - 17).toInt();
        simulatedBoardShipped = simulatedBoardShipped || boardType == bms.state().version.memoryMap;
        const BmsConfig config = syncAwait(ConfigLimitFileModel::instance().decodeLimitFile(boardType));
        orders.insert(config.endian);
        std::size_t at = std::size_t(config.startAddress);
        for (const ConfigItem& item : config.configList) {
            widths.insert(item.byteCount);
            quint64 raw = 0;
            for (int b = 0; b < item.byteCount; ++b) {
                const int shift = config.endian == ConfigByteOrder::little ? 8 * b : 8 * (item.byteCount - 1 - b);
                raw |= quint64(ram.at(at + std::size_t(b))) << shift;
            }
            at += std::size_t(item.byteCount);
            EXPECT_NO_THROW(ConfigXmlCodec::_validate(item, ConfigXmlCodec::_display(item, qint64(raw))))
                << file.toStdString() << " " << item.name.toStdString() << " holds " << raw;
            EXPECT_TRUE(item.englishName.has_value()) << item.name.toStdString();
        }
    }
    EXPECT_TRUE(simulatedBoardShipped);
    EXPECT_EQ(widths, (std::set<int>{1, 2, 4}));
    EXPECT_EQ(orders.size(), 2u);
}
