// The configuration XML codec: what it writes, what it refuses, and that every shipped
// board survives an encode and a strict decode.
#include <gtest/gtest.h>

#include <random>

#include <QDir>

#include "model/bms_model/config_format_error.h"
#include "model/bms_model/config_limit_file_model.h"
#include "model/bms_model/config_xml_codec.h"
#include "tools/app_assets.h"

namespace {
ConfigItem lineEdit(const char* name, int width, qint64 min, qint64 max, const char* toDisplay = nullptr,
                    const char* toNum = nullptr)
{
    ConfigItem item;
    item.name = QString::fromUtf8(name);
    item.byteCount = width;
    item.configType = ConfigType::lineEdit;
    item.min = min;
    item.max = max;
    if (toDisplay)
        item.numToDisplay = QString::fromLatin1(toDisplay);
    if (toNum)
        item.displayToNum = QString::fromLatin1(toNum);
    return item;
}

ConfigItem comboBox(const char* name, int width, ConfigItem::Choices choices)
{
    ConfigItem item;
    item.name = QString::fromUtf8(name);
    item.byteCount = width;
    item.configType = ConfigType::comboBox;
    item.conboBoxItems = std::move(choices);
    return item;
}

// Three items: a voltage in mV, a temperature in 0.1 K shown in degrees, a switch.
BmsConfig sampleConfig()
{
    BmsConfig config;
    config.memeryType = 3;
    config.startAddress = 0x200;
    config.configList = {lineEdit("单体过压", 2, 3000, 4200),
                         lineEdit("高温", 2, 2331, 3731, "(num-2731)/10", "num*10+2731"),
                         comboBox("开关", 1, {{QStringLiteral("Off"), 0}, {QStringLiteral("On"), 1}})};
    config.configList[0].data = 3650;
    config.configList[1].data = -5;
    config.configList[2].data = 1;
    config.configByteCount = 5;
    return config;
}

std::string refusalOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const ConfigFormatError& e) {
        return e.what();
    }
    return "accepted";
}

QByteArray entry(int index, const QString& name, const QString& data)
{
    return QStringLiteral("<config_%1><name>%2</name><data>%3</data></config_%1>").arg(index).arg(name, data).toUtf8();
}

// A document for sampleConfig() built from its pieces, so each case changes one thing.
QByteArray document(const QByteArray& board, const QByteArray& entries, const QByteArray& extra = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data><board>" + board + "</board><config>" + entries +
           "</config>" + extra + "</data>";
}
const QByteArray kBoard = "<boardType>3</boardType>";
QByteArray allEntries()
{
    return entry(0, QStringLiteral("单体过压"), QStringLiteral("3650")) +
           entry(1, QStringLiteral("高温"), QStringLiteral("2681")) + entry(2, QStringLiteral("开关"), QStringLiteral("1"));
}
} // namespace

TEST(ConfigXmlCodec, EncodeWritesThePrettyPrintedDocumentWithRawValues)
{
    const QByteArray xml = ConfigXmlCodec::encode(sampleConfig());
    EXPECT_EQ(QString::fromUtf8(xml).toStdString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<data>\n"
              "    <board>\n"
              "        <boardType>3</boardType>\n"
              "    </board>\n"
              "    <config>\n"
              "        <config_0>\n"
              "            <name>单体过压</name>\n"
              "            <data>3650</data>\n"
              "        </config_0>\n"
              "        <config_1>\n"
              "            <name>高温</name>\n"
              "            <data>2681</data>\n"
              "        </config_1>\n"
              "        <config_2>\n"
              "            <name>开关</name>\n"
              "            <data>1</data>\n"
              "        </config_2>\n"
              "    </config>\n"
              "</data>\n");
}

TEST(ConfigXmlCodec, EncodeRefusals)
{
    struct Case {
        const char* what;
        std::function<void(BmsConfig&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"board type 0", [](BmsConfig& c) { c.memeryType = 0; }, "Configuration is not initialized"},
        {"no items", [](BmsConfig& c) { c.configList.clear(); }, "Configuration is not initialized"},
        {"last item without value", [](BmsConfig& c) { c.configList[2].data.reset(); }, "Incomplete configuration"},
        {"item marked in error", [](BmsConfig& c) { c.configList[0].hasError = true; }, "Incomplete configuration"},
        {"choice that is no label", [](BmsConfig& c) { c.configList[2].data = 2; }, "Invalid configuration option"},
        {"combo without choices", [](BmsConfig& c) { c.configList[2].conboBoxItems.reset(); },
         "Invalid configuration option"},
        {"below range", [](BmsConfig& c) { c.configList[0].data = 2999; }, "Configuration outside allowed range"},
        {"above converted range", [](BmsConfig& c) { c.configList[1].data = 101; }, "Configuration outside allowed range"},
        {"undefined type", [](BmsConfig& c) { c.configList[0].configType = ConfigType::undefined; },
         "Unsupported configuration field"},
        {"conversion without inverse", [](BmsConfig& c) { c.configList[1].displayToNum.reset(); },
         "Unsupported configuration field"},
        {"width 3", [](BmsConfig& c) { c.configList[0].byteCount = 3; }, "Configuration does not fit field width"},
        {"1 byte holding 256",
         [](BmsConfig& c) {
             c.configList[2].byteCount = 1;
             c.configList[2].conboBoxItems->emplace_back(QStringLiteral("big"), 256);
             c.configList[2].data = 256;
         },
         "Configuration does not fit field width"},
        {"negative raw value",
         [](BmsConfig& c) {
             c.configList[0].min = -10;
             c.configList[0].data = -1;
         },
         "Configuration does not fit field width"},
    };
    for (const Case& c : cases) {
        BmsConfig config = sampleConfig();
        c.change(config);
        EXPECT_EQ(refusalOf([&] { ConfigXmlCodec::encode(config); }), c.message) << c.what;
    }
}

TEST(ConfigXmlCodec, ValidationBoundsAndWidths)
{
    // min 0, max 1000 shown divided by 10: 0 to 100 are fine, 101 is not.
    const ConfigItem tenths = lineEdit("t", 2, 0, 1000, "num/10", "num*10");
    EXPECT_NO_THROW(ConfigXmlCodec::_validate(tenths, 0));
    EXPECT_NO_THROW(ConfigXmlCodec::_validate(tenths, 100));
    EXPECT_EQ(refusalOf([&] { ConfigXmlCodec::_validate(tenths, 101); }), "Configuration outside allowed range");
    EXPECT_EQ(refusalOf([&] { ConfigXmlCodec::_validate(tenths, -1); }), "Configuration outside allowed range");
    // Bounds that the conversion turns round are taken in either order.
    const ConfigItem inverted = lineEdit("i", 2, 0, 100, "100-num", "100-num");
    EXPECT_NO_THROW(ConfigXmlCodec::_validate(inverted, 30));
    // Widths: 65535 fits two bytes, 256 does not fit one, 4294967295 fits four.
    EXPECT_NO_THROW(ConfigXmlCodec::_validate(lineEdit("w", 2, 0, 70000), 65535));
    EXPECT_EQ(refusalOf([&] { ConfigXmlCodec::_validate(lineEdit("w", 2, 0, 70000), 65536); }),
              "Configuration does not fit field width");
    EXPECT_EQ(refusalOf([&] { ConfigXmlCodec::_validate(lineEdit("w", 1, 0, 300), 256); }),
              "Configuration does not fit field width");
    EXPECT_NO_THROW(ConfigXmlCodec::_validate(lineEdit("w", 4, 0, 4294967295LL), 4294967295LL));
    // A combo box is compared by raw value; a shown value is not converted for it.
    const ConfigItem combo = comboBox("c", 1, {{QStringLiteral("a"), 5}});
    EXPECT_NO_THROW(ConfigXmlCodec::_validate(combo, 5));
    EXPECT_EQ(ConfigXmlCodec::_display(combo, 5), 5);
}

TEST(ConfigXmlCodec, EncodeRefusesADocumentOverOneMebibyte)
{
    BmsConfig config;
    config.memeryType = 1;
    const QString longName(20000, QLatin1Char('n'));
    for (int i = 0; i < 60; ++i) {
        ConfigItem item = lineEdit("", 1, 0, 10);
        item.name = longName + QString::number(i);
        item.data = 1;
        config.configList.push_back(item);
    }
    EXPECT_EQ(refusalOf([&] { ConfigXmlCodec::encode(config); }), "Configuration XML is too large");
}

TEST(ConfigXmlCodec, IntegerTexts)
{
    const std::pair<const char*, std::optional<qint64>> cases[] = {
        {"42", 42},   {"-42", -42}, {"+7", 7},         {"0x1F", 31},  {"-0x10", -16},  {" 12 ", 12},
        {"0", 0},     {"", {}},     {"0x", {}},        {"12a", {}},   {"1.5", {}},     {"0X10", {}},
        {"--1", {}},  {"0xG", {}},  {"9223372036854775807", 9223372036854775807LL},
        {"9223372036854775808", {}}, {"-9223372036854775808", std::numeric_limits<qint64>::min()},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ConfigXmlCodec::parseInteger(QString::fromLatin1(text)), expected) << text;
}

TEST(ConfigXmlCodec, DecodeTable)
{
    const BmsConfig config = sampleConfig();
    const std::map<int, qint64> all{{0, 3650}, {1, -5}, {2, 1}};
    struct Case {
        const char* what;
        QByteArray xml;
        const char* strict;  // refusal, or "accepted"
        const char* lenient; // likewise
        std::map<int, qint64> lenientValues = {};
    };
    const QByteArray e0 = entry(0, QStringLiteral("单体过压"), QStringLiteral("3650"));
    const QByteArray e1 = entry(1, QStringLiteral("高温"), QStringLiteral("2681"));
    const QByteArray e2 = entry(2, QStringLiteral("开关"), QStringLiteral("1"));
    const Case cases[] = {
        {"the document", document(kBoard, allEntries()), "accepted", "accepted", all},
        {"entries in another order", document(kBoard, e2 + e0 + e1), "accepted", "accepted", all},
        {"hexadecimal data", document(kBoard, e0 + e1 + entry(2, QStringLiteral("开关"), QStringLiteral("0x1"))),
         "accepted", "accepted", all},
        {"doctype in lower case", "<!doctype data>" + document(kBoard, allEntries()), "XML declarations are not supported",
         "XML declarations are not supported"},
        {"entity with blanks", document(kBoard, allEntries()).replace("<data>", "<!  EnTiTy x 'y'><data>"),
         "XML declarations are not supported", "XML declarations are not supported"},
        {"syntax error", document(kBoard, allEntries()).left(120), "*", "*"},
        {"another root", document(kBoard, allEntries()).replace("<data>", "<root>").replace("</data>", "</root>"),
         "Invalid configuration structure", "Invalid configuration structure"},
        {"two boards", document(kBoard, allEntries(), "<board/>"), "Invalid configuration structure",
         "Invalid configuration structure"},
        {"no config", "<data><board>" + kBoard + "</board></data>", "Invalid configuration structure",
         "Invalid configuration structure"},
        {"extra root child", document(kBoard, allEntries(), "<remark>x</remark>"), "Unknown configuration structure",
         "accepted", all},
        {"extra board child", document(kBoard + "<rev>2</rev>", allEntries()), "Unknown configuration structure",
         "accepted", all},
        {"another board type", document("<boardType>5</boardType>", allEntries()), "Incompatible board type",
         "Incompatible board type"},
        {"board type not a number", document("<boardType>three</boardType>", allEntries()), "Incompatible board type",
         "Incompatible board type"},
        {"leading zero in a tag", document(kBoard, e0 + e1 + QByteArray(e2).replace("config_2", "config_02")),
         "Invalid configuration entry tag", "accepted", all},
        {"tag seen twice", document(kBoard, e0 + e1 + e2 + e2), "Invalid configuration entry tag",
         "Duplicate configuration field"},
        {"entry with a third child",
         document(kBoard, e0 + e1 + QByteArray(e2).replace("</config_2>", "<unit/></config_2>")),
         "Invalid configuration entry", "Invalid configuration entry"},
        {"entry without data", document(kBoard, e0 + e1 + "<config_2><name>开关</name></config_2>"),
         "Invalid configuration entry", "Invalid configuration entry"},
        {"data not a number", document(kBoard, e0 + e1 + entry(2, QStringLiteral("开关"), QStringLiteral("on"))),
         "Invalid configuration value", "Invalid configuration value"},
        {"index of another name", document(kBoard, e0 + e1 + entry(2, QStringLiteral("单体过压"), QStringLiteral("3650"))),
         "Unknown configuration field", "Duplicate configuration field"},
        {"unknown entry, one missing", document(kBoard, e0 + e1 + entry(7, QStringLiteral("新项"), QStringLiteral("9"))),
         "Unknown configuration field", "accepted", {{0, 3650}, {1, -5}}},
        {"only some entries", document(kBoard, e1), "Missing configuration field", "accepted", {{1, -5}}},
        {"matched by name under another tag", document(kBoard, entry(9, QStringLiteral("开关"), QStringLiteral("0"))),
         "Unknown configuration field", "accepted", {{2, 0}}},
        {"option that is no label", document(kBoard, e0 + e1 + entry(2, QStringLiteral("开关"), QStringLiteral("3"))),
         "Invalid configuration option", "Invalid configuration option"},
        {"value out of range", document(kBoard, entry(0, QStringLiteral("单体过压"), QStringLiteral("5000")) + e1 + e2),
         "Configuration outside allowed range", "Configuration outside allowed range"},
        {"value past the field width",
         document(kBoard, entry(0, QStringLiteral("单体过压"), QStringLiteral("70000")) + e1 + e2),
         "Configuration outside allowed range", "Configuration outside allowed range"},
        {"raw value the conversion rounds", document(kBoard, e0 + entry(1, QStringLiteral("高温"), QStringLiteral("2685")) + e2),
         "Configuration conversion loses data", "accepted", {{0, 3650}, {1, -5}, {2, 1}}},
    };
    for (const Case& c : cases) {
        for (const bool strict : {true, false}) {
            const std::string expected = strict ? c.strict : c.lenient;
            std::map<int, qint64> values;
            const std::string got = refusalOf([&] { values = ConfigXmlCodec::decode(c.xml, config, strict); });
            if (expected == "*")
                EXPECT_NE(got, "accepted") << c.what;
            else
                EXPECT_EQ(got, expected) << c.what << (strict ? " (strict)" : " (lenient)");
            if (expected == "accepted")
                EXPECT_EQ(values, strict ? all : c.lenientValues) << c.what;
        }
    }
}

TEST(ConfigXmlCodec, DecodeRefusesWhatCannotBeAConfigurationFile)
{
    const BmsConfig config = sampleConfig();
    EXPECT_EQ(refusalOf([&] { ConfigXmlCodec::decode(document(kBoard, allEntries()), BmsConfig{}); }),
              "Invalid configuration size");
    QByteArray huge = document(kBoard, allEntries());
    huge.append(QByteArray(ConfigXmlCodec::kMaxBytes, ' '));
    EXPECT_EQ(refusalOf([&] { ConfigXmlCodec::decode(huge, config, false); }), "Invalid configuration size");
    QByteArray exactly = document(kBoard, allEntries());
    exactly.append(QByteArray(ConfigXmlCodec::kMaxBytes - exactly.size(), ' '));
    EXPECT_EQ(refusalOf([&] { ConfigXmlCodec::decode(exactly, config); }), "accepted") << "1 MiB itself is allowed";
    QByteArray broken = document(kBoard, allEntries());
    broken.replace("开关", "\xE5\xBC");
    EXPECT_NE(refusalOf([&] { ConfigXmlCodec::decode(broken, config, false); }), "accepted") << "invalid UTF-8";
    // An entity that is only referenced, never declared, is a parse error, not a lookup.
    EXPECT_NE(refusalOf([&] { ConfigXmlCodec::decode(document(kBoard, allEntries()).replace("3650", "&x;"), config); }),
              "accepted");
}

TEST(ConfigXmlCodec, MangledDocumentsAreRefusedOrGiveValidValues)
{
    const BmsConfig config = sampleConfig();
    const QByteArray good = ConfigXmlCodec::encode(config);
    std::mt19937 random(19);
    for (int round = 0; round < 3000; ++round) {
        QByteArray xml = good;
        const int edits = 1 + int(random() % 4);
        for (int i = 0; i < edits; ++i) {
            const int at = int(random() % std::uint32_t(xml.size()));
            switch (random() % 3) {
            case 0: xml[at] = char(random() % 256); break;
            case 1: xml.remove(at, 1 + int(random() % 8)); break;
            default: xml.insert(at, xml.mid(int(random() % std::uint32_t(xml.size())), 1 + int(random() % 16))); break;
            }
        }
        for (const bool strict : {true, false}) {
            try {
                for (const auto& [index, shown] : ConfigXmlCodec::decode(xml, config, strict))
                    EXPECT_NO_THROW(ConfigXmlCodec::_validate(config.configList.at(std::size_t(index)), shown));
            } catch (const ConfigFormatError&) {
            }
        }
    }
}

// Every board we ship: fill each item with a value at its lower end, then at its upper end,
// encode and decode strictly; the very same shown values come back.
TEST(ConfigXmlCodec, EveryShippedLimitFileSurvivesEncodeAndStrictDecode)
{
    const QDir folder(AppAssets::path(QStringLiteral("config_limit")));
    const QStringList files = folder.entryList({QStringLiteral("config_limit_*.xml")}, QDir::Files);
    ASSERT_GE(files.size(), 2);
    for (const QString& file : files) {
        const int boardType = file.mid(13, file.size() - 17).toInt();
        BmsConfig config = ConfigLimitFileModel::loadNow(boardType);
        ASSERT_FALSE(config.configList.empty()) << file.toStdString();
        for (const bool upper : {false, true}) {
            std::map<int, qint64> expected;
            for (std::size_t i = 0; i < config.configList.size(); ++i) {
                ConfigItem& item = config.configList[i];
                if (item.configType == ConfigType::comboBox)
                    item.data = upper ? item.conboBoxItems->back().second : item.conboBoxItems->front().second;
                else
                    item.data = ConfigXmlCodec::_display(item, upper ? item.max : item.min);
                expected[int(i)] = *item.data;
            }
            const QByteArray xml = ConfigXmlCodec::encode(config);
            EXPECT_EQ(ConfigXmlCodec::decode(xml, config, true), expected) << file.toStdString();
        }
    }
}
