#include <cmath>

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "model/bms_script/pack_format_exception.h"
#include "model/bms_script/pack_package_codec.h"

namespace {

Json metadata()
{
    return Json::parse(R"({"packageId":"pack.demo","packageVersion":"1.0.0","displayName":"Demo","sdkMajor":1,
        "stateSchemaVersion":1,"supportedModels":["ZW-16S"],"requestedCapabilities":["device.read","assets.read"]})");
}

QByteArray b64(const std::string& json) { return QByteArray::fromStdString(json).toBase64(); }

// A pack file from its parts, each header line ended by eol.
QByteArray packFile(const std::string& meta, const std::string& state, const QByteArray& body = "run();\n",
                    const QByteArray& eol = "\n")
{
    return "// BMS_PACK_V1" + eol + "// META_B64:" + b64(meta) + eol + "// STATE_B64:" + b64(state) + eol
        + "// BMS_PACK_BODY" + eol + body;
}

QByteArray packOf(const Json& meta) { return packFile(meta.dump(), "{}"); }

Json metaWith(const char* key, const Json& value)
{
    Json meta = metadata();
    if (value.is_discarded())
        meta.erase(key);
    else
        meta[key] = value;
    return meta;
}

std::string nestedArrays(int levels, const std::string& innermost)
{
    return std::string(std::size_t(levels), '[') + innermost + std::string(std::size_t(levels), ']');
}

// A JSON object {"pad":"xxx"} of exactly `bytes` bytes of compact text.
std::string paddedObject(std::size_t bytes, const std::string& head = "")
{
    const std::string open = "{" + head + "\"pad\":\"";
    return open + std::string(bytes - open.size() - 2, 'x') + "\"}";
}

std::string metaOfSize(std::size_t bytes)
{
    std::string head = metadata().dump();
    head = head.substr(1, head.size() - 2) + ",";
    return paddedObject(bytes, head);
}

std::string manyZeros(std::size_t count)
{
    std::string text = "{\"a\":[";
    for (std::size_t i = 0; i < count; ++i)
        text += i ? ",0" : "0";
    return text + "]}";
}

PackPackage decode(const QByteArray& bytes) { return PackPackageCodec::shared().decode(bytes); }

} // namespace

struct MalformedPack {
    const char* name;
    QByteArray bytes;
    const char* code;
    const char* message;
};

class PackCodecRefuses : public testing::TestWithParam<MalformedPack> {};

TEST_P(PackCodecRefuses, WithItsCodeAndMessage)
{
    const MalformedPack& c = GetParam();
    try {
        decode(c.bytes);
        FAIL() << "decoded " << c.name;
    } catch (const PackFormatException& error) {
        EXPECT_EQ(error.code().toStdString(), c.code) << c.name;
        EXPECT_EQ(error.message().toStdString(), c.message) << c.name;
    }
}

const std::string kMeta = metadata().dump();
const QByteArray kHeader12 = "// BMS_PACK_V1\n// META_B64:" + b64(kMeta) + "\n";

INSTANTIATE_TEST_SUITE_P(Files, PackCodecRefuses, testing::Values(
    MalformedPack{"empty file", "", "INVALID_HEADER", "The four-line Pack header is incomplete."},
    MalformedPack{"three lines, no line feed after the third",
                  kHeader12 + "// STATE_B64:" + b64("{}"), "INVALID_HEADER", "The four-line Pack header is incomplete."},
    MalformedPack{"marker without the blank", "//BMS_PACK_V1\n" + packFile(kMeta, "{}").mid(15), "INVALID_HEADER",
                  "Expected BMS_PACK_V1 at the start of the file."},
    MalformedPack{"empty first line", "\n" + packFile(kMeta, "{}").mid(15), "INVALID_HEADER",
                  "Expected BMS_PACK_V1 at the start of the file."},
    MalformedPack{"another version", "// BMS_PACK_V2\n" + packFile(kMeta, "{}").mid(15), "UNSUPPORTED_FORMAT",
                  "Expected BMS_PACK_V1 at the start of the file."},
    MalformedPack{"not UTF-8", packFile(kMeta, "{}", "let s = '\xC3(';"), "INVALID_UTF8", "Pack must be UTF-8."},
    MalformedPack{"no metadata prefix", "// BMS_PACK_V1\n// META:" + b64(kMeta) + "\n// STATE_B64:e30=\n// BMS_PACK_BODY\nx",
                  "INVALID_HEADER", "Expected // META_B64: header."},
    MalformedPack{"no state prefix", kHeader12 + "// STATE:e30=\n// BMS_PACK_BODY\nx", "INVALID_HEADER",
                  "Expected // STATE_B64: header."},
    MalformedPack{"empty metadata Base64", "// BMS_PACK_V1\n// META_B64:\n// STATE_B64:e30=\n// BMS_PACK_BODY\nx",
                  "INVALID_BASE64", "Invalid or oversized metadata Base64."},
    MalformedPack{"Base64 with a blank", kHeader12 + "// STATE_B64:e30 =\n// BMS_PACK_BODY\nx", "INVALID_BASE64",
                  "Invalid or oversized state Base64."},
    MalformedPack{"Base64 split over two lines",
                  "// BMS_PACK_V1\n// META_B64:" + b64(kMeta).insert(7, "\n") + "\n// STATE_B64:e30=\n// BMS_PACK_BODY\nx",
                  "INVALID_BASE64", "Invalid or oversized metadata Base64."},
    MalformedPack{"URL-safe Base64", kHeader12 + "// STATE_B64:e3-_\n// BMS_PACK_BODY\nx", "INVALID_BASE64", "Invalid or oversized state Base64."},
    MalformedPack{"Base64 without its padding", kHeader12 + "// STATE_B64:e30\n// BMS_PACK_BODY\nx", "INVALID_BASE64",
                  "Invalid or oversized state Base64."},
    MalformedPack{"padding inside a group", kHeader12 + "// STATE_B64:e3=0\n// BMS_PACK_BODY\nx", "INVALID_BASE64",
                  "Invalid or oversized state Base64."},
    MalformedPack{"padding before the last group", kHeader12 + "// STATE_B64:e30=e30=\n// BMS_PACK_BODY\nx", "INVALID_BASE64",
                  "Invalid or oversized state Base64."},
    MalformedPack{"three padding letters", kHeader12 + "// STATE_B64:e===\n// BMS_PACK_BODY\nx", "INVALID_BASE64",
                  "Invalid or oversized state Base64."},
    MalformedPack{"metadata Base64 over its length", "// BMS_PACK_V1\n// META_B64:" + QByteArray(174768, 'A') +
                  "\n// STATE_B64:e30=\n// BMS_PACK_BODY\nx", "INVALID_BASE64", "Invalid or oversized metadata Base64."},
    MalformedPack{"metadata of 131,073 bytes", packFile(metaOfSize(131073), "{}"), "JSON_TOO_LARGE", "JSON is too large."},
    MalformedPack{"metadata bytes not UTF-8", packFile("{\"a\":\"\xFF\"}", "{}"), "INVALID_JSON",
                  "Invalid metadata UTF-8 JSON."},
    MalformedPack{"state not JSON", packFile(kMeta, "{\"a\":}"), "INVALID_JSON", "Invalid state UTF-8 JSON."},
    MalformedPack{"state with a byte order mark", packFile(kMeta, "\xEF\xBB\xBF{}"), "INVALID_JSON",
                  "Invalid state UTF-8 JSON."},
    MalformedPack{"state with a NUL byte after the object", packFile(kMeta, std::string("{}\0]", 4)), "INVALID_JSON",
                  "Invalid state UTF-8 JSON."},
    MalformedPack{"state an array", packFile(kMeta, "[]"), "INVALID_JSON_STATE", "Pack JSON must be an object."},
    MalformedPack{"infinite number", packFile(kMeta, "{\"limit\":1e999}"), "INVALID_JSON_STATE",
                  "Pack JSON accepts only finite numbers and ordinary JSON values."},
    MalformedPack{"66 brackets open", packFile(kMeta, "{\"a\":" + nestedArrays(65, "") + "}"), "JSON_TOO_COMPLEX",
                  "Pack JSON is too deeply nested."},
    MalformedPack{"a value at depth 65", packFile(kMeta, "{\"a\":" + nestedArrays(64, "1") + "}"), "JSON_TOO_COMPLEX",
                  "Pack JSON is too deeply nested or complex."},
    MalformedPack{"too deep before an infinite number",
                  packFile(kMeta, "{\"a\":" + nestedArrays(64, "1") + ",\"b\":1e999}"), "JSON_TOO_COMPLEX",
                  "Pack JSON is too deeply nested or complex."},
    MalformedPack{"100,001 values", packFile(kMeta, manyZeros(99999)), "JSON_TOO_COMPLEX",
                  "Pack JSON is too deeply nested or complex."},
    MalformedPack{"wrong boundary", kHeader12 + "// STATE_B64:e30=\n// BMS_PACK_BODY2\nx", "INVALID_HEADER",
                  "Expected the unique BMS_PACK_BODY boundary."},
    MalformedPack{"blank body", packFile(kMeta, "{}", "  \n\t\r\n  "), "EMPTY_BODY", "Pack JS body is empty."},
    MalformedPack{"no body", packFile(kMeta, "{}", ""), "EMPTY_BODY", "Pack JS body is empty."},
    // A large body is hashed while it is decoded: a failure still ends the decode cleanly.
    MalformedPack{"blank body of 2 MiB", packFile(kMeta, "{}", QByteArray(2 * 1024 * 1024, ' ')), "EMPTY_BODY",
                  "Pack JS body is empty."},
    MalformedPack{"sdkMajor 2 with a body of 2 MiB",
                  packFile(metaWith("sdkMajor", 2).dump(), "{}", QByteArray(2 * 1024 * 1024, 'x')), "UNSUPPORTED_SDK",
                  "Pack requires an unsupported SDK major version."},
    MalformedPack{"no packageId", packOf(metaWith("packageId", Json(Json::value_t::discarded))), "INVALID_METADATA",
                  "Invalid packageId."},
    MalformedPack{"blank displayName", packOf(metaWith("displayName", " \t ")), "INVALID_METADATA",
                  "Invalid displayName."},
    MalformedPack{"numeric packageVersion", packOf(metaWith("packageVersion", 2)), "INVALID_METADATA",
                  "Invalid packageVersion."},
    MalformedPack{"packageId of 513 with blanks", packOf(metaWith("packageId", " " + std::string(511, 'p') + " ")),
                  "INVALID_METADATA", "Invalid packageId."},
    MalformedPack{"sdkMajor 1.0", packOf(metaWith("sdkMajor", 1.0)), "UNSUPPORTED_SDK",
                  "Pack requires an unsupported SDK major version."},
    MalformedPack{"sdkMajor 2", packOf(metaWith("sdkMajor", 2)), "UNSUPPORTED_SDK",
                  "Pack requires an unsupported SDK major version."},
    MalformedPack{"stateSchemaVersion 0", packOf(metaWith("stateSchemaVersion", 0)), "INVALID_METADATA",
                  "stateSchemaVersion must be a positive integer."},
    MalformedPack{"stateSchemaVersion 1.5", packOf(metaWith("stateSchemaVersion", 1.5)), "INVALID_METADATA",
                  "stateSchemaVersion must be a positive integer."},
    MalformedPack{"capability twice", packOf(metaWith("requestedCapabilities", Json::array({"a.b", "a.b"}))),
                  "INVALID_METADATA", "Invalid requestedCapabilities list."},
    MalformedPack{"blank model", packOf(metaWith("supportedModels", Json::array({"ZW", " "}))), "INVALID_METADATA",
                  "Invalid supportedModels list."},
    MalformedPack{"257 models", packOf(metaWith("supportedModels", [] {
                      Json list = Json::array();
                      for (int i = 0; i < 257; ++i)
                          list.push_back("m" + std::to_string(i));
                      return list;
                  }())), "INVALID_METADATA", "Invalid supportedModels list."},
    MalformedPack{"model of 257 characters", packOf(metaWith("supportedModels", Json::array({std::string(257, 'm')}))),
                  "INVALID_METADATA", "Invalid supportedModels list."},
    MalformedPack{"no capability list", packOf(metaWith("requestedCapabilities", Json(Json::value_t::discarded))),
                  "INVALID_METADATA", "Invalid requestedCapabilities list."}),
    [](const testing::TestParamInfo<MalformedPack>& info) {
        std::string name;
        for (const char c : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(PackCodecSizes, FileAtSixteenMiBPassesTheSizeCheckAndOneByteMoreIsRefused)
{
    const QByteArray head = packFile(kMeta, "{}", "");
    const QByteArray exact = head + "x" + QByteArray(PackPackageCodec::maxFileBytes - head.size() - 1, ' ');
    ASSERT_EQ(exact.size(), 16777216);
    EXPECT_EQ(decode(exact).source().size(), exact.size() - head.size());
    try {
        decode(exact + " ");
        FAIL();
    } catch (const PackFormatException& error) {
        EXPECT_EQ(error.code(), "FILE_TOO_LARGE");
        EXPECT_EQ(error.message(), "Pack exceeds 16 MiB.");
    }
}

TEST(PackCodecDecodes, EdgesOfTheLimitsAreAccepted)
{
    const std::string deepest = "{\"a\":" + nestedArrays(64, "") + "}"; // 65 brackets open at once
    const std::string quoted = R"({"s":"\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[","t":"\\"})";
    std::string manyKeys = "{"; // 100,000 values: quick, although one object holds them all
    for (int i = 0; i < 99999; ++i)
        manyKeys += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
    manyKeys += "}";
    Json longest = metadata();
    longest["packageId"] = std::string(512, 'p');
    longest["requestedCapabilities"] = Json::array();
    for (const auto& [meta, state] : std::vector<std::pair<std::string, std::string>>{
             {metaOfSize(131072), "{}"}, {kMeta, deepest}, {kMeta, quoted}, {kMeta, manyKeys},
             {longest.dump(), paddedObject(1048576)}}) {
        const PackPackage package = decode(packFile(meta, state));
        EXPECT_EQ(package.metadata().dump(), meta);
        EXPECT_EQ(package.persistentConfig().dump(), state);
    }
}

TEST(PackCodecDecodes, ByteOrderMarkAndCrLfHeadersReadLikeThePlainFile)
{
    const QByteArray body = "line1();\r\n// BMS_PACK_BODY\r\nline3();\r\n";
    const PackPackage plain = decode(packFile(kMeta, R"({"cells":16})", body));
    const PackPackage marked = decode("\xEF\xBB\xBF" + packFile(kMeta, R"({"cells":16})", body, "\r\n"));
    for (const PackPackage& p : {plain, marked}) {
        EXPECT_EQ(p.metadata(), metadata());
        EXPECT_EQ(p.persistentConfig(), Json::parse(R"({"cells":16})"));
        EXPECT_EQ(p.source().toUtf8(), body); // a second boundary line is body
        EXPECT_EQ(p.bodyHash(), QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    }
    EXPECT_EQ(plain.displayName(), "Demo");
    EXPECT_EQ(plain.packageId(), "pack.demo");
    EXPECT_EQ(plain.packageVersion(), "1.0.0");
    EXPECT_EQ(plain.sdkMajor(), 1);
    EXPECT_EQ(plain.requestedCapabilities(), QStringList({"device.read", "assets.read"}));
}

TEST(PackCodecEncodes, WritesTheFourHeaderLinesAndReadsBackEqual)
{
    Json meta = metadata();
    meta["displayName"] = "  Demo  "; // kept untrimmed
    meta["zOwnKey"] = Json::parse(R"({"b":1,"a":[100.0,0.1,-0.0,18446744073709551615,"中文"]})");
    meta["anotherKey"] = nullptr;
    const Json state = Json::parse(R"({"z":1,"a":{"y":2.5,"x":true}})");
    const PackPackage package(meta, state, QStringLiteral("run();\r\n"), QStringLiteral("ignored"));

    const QByteArray bytes = PackPackageCodec::shared().encode(package);
    EXPECT_EQ(bytes, packFile(meta.dump(), state.dump(), "run();\r\n"));
    const PackPackage back = decode(bytes);
    EXPECT_EQ(back.metadata().dump(), meta.dump()); // keys, order and number forms kept
    EXPECT_EQ(back.persistentConfig().dump(), state.dump());
    EXPECT_EQ(back.source(), package.source());
    EXPECT_EQ(back.bodyHash(), QCryptographicHash::hash("run();\r\n", QCryptographicHash::Sha256).toHex());

    const Json saved = Json::parse(R"({"cells":[1,2],"again":[1,2]})"); // the same value twice is fine
    EXPECT_EQ(decode(PackPackageCodec::shared().encode(package, saved)).persistentConfig(), saved);
}

TEST(PackCodecEncodes, RefusesWhatItCouldNotReadBack)
{
    const auto code = [](const PackPackage& package, const std::optional<Json>& state = std::nullopt) {
        try {
            PackPackageCodec::shared().encode(package, state);
            return std::string("encoded");
        } catch (const PackFormatException& error) {
            return (error.code() + ": " + error.message()).toStdString();
        }
    };
    const PackPackage good(metadata(), Json::object(), "run();");
    EXPECT_EQ(code(good, Json()), "INVALID_JSON_STATE: Pack JSON must be an object.");
    EXPECT_EQ(code(good, Json::array()), "INVALID_JSON_STATE: Pack JSON must be an object.");
    EXPECT_EQ(code(good, Json{{"v", std::nan("")}}),
              "INVALID_JSON_STATE: Pack JSON accepts only finite numbers and ordinary JSON values.");
    EXPECT_EQ(code(good, Json{{"v", Json::binary({1, 2})}}),
              "INVALID_JSON_STATE: Pack JSON accepts only finite numbers and ordinary JSON values.");
    EXPECT_EQ(code(good, Json{{"v", "\xFF"}}),
              "INVALID_JSON_STATE: Pack JSON accepts only finite numbers and ordinary JSON values.");
    EXPECT_EQ(code(good, Json::parse(paddedObject(1048577))), "JSON_TOO_LARGE: Pack JSON is too large.");
    EXPECT_EQ(code(PackPackage(metaWith("sdkMajor", 2), Json::object(), "run();")),
              "UNSUPPORTED_SDK: Pack requires an unsupported SDK major version.");
    EXPECT_EQ(code(PackPackage(Json::parse(metaOfSize(131073)), Json::object(), "run();")),
              "JSON_TOO_LARGE: Pack JSON is too large.");
    EXPECT_EQ(code(PackPackage(metadata(), Json::object(), " \n\t")), "EMPTY_BODY: Pack JS body is empty.");
    EXPECT_EQ(code(PackPackage(metadata(), Json::object(), QString(16 * 1024 * 1024, 'x'))),
              "FILE_TOO_LARGE: Pack exceeds 16 MiB.");

    EXPECT_EQ(PackPackageCodec::shared().validatePersistentState(Json::parse(paddedObject(1048576))).dump().size(),
              1048576u);
}

TEST(PackCodecEncodes, ABodyOfWideCharactersIsMeasuredInBytesAtTheLimit)
{
    const qsizetype head = packFile(metadata().dump(), "{}", "").size();
    const qsizetype room = PackPackageCodec::maxFileBytes - head;
    const QString twoBytes = QStringLiteral("é");
    const QString fourBytes = QString::fromUcs4(U"\U0001F50B"); // two UTF-16 units
    const struct {
        const char* name;
        QString body;
        bool fits;
    } cases[] = {
        {"two-byte characters to the last byte", twoBytes.repeated(room / 2) + QString(room % 2, 'x'), true},
        {"two-byte characters one byte over", twoBytes.repeated(room / 2) + QString(room % 2 + 1, 'x'), false},
        {"four-byte characters to the last byte", fourBytes.repeated(room / 4) + QString(room % 4, 'x'), true},
        {"four-byte characters over, in fewer units than bytes", fourBytes.repeated(room / 4 + 1), false},
    };
    for (const auto& c : cases) {
        const PackPackage package(metadata(), Json::object(), c.body);
        try {
            const QByteArray bytes = PackPackageCodec::shared().encode(package);
            EXPECT_TRUE(c.fits) << c.name;
            EXPECT_EQ(bytes.size(), PackPackageCodec::maxFileBytes) << c.name;
            EXPECT_EQ(bytes, packFile(metadata().dump(), "{}", c.body.toUtf8())) << c.name;
            const PackPackage back = decode(bytes);
            EXPECT_EQ(back.source(), c.body) << c.name;
            EXPECT_EQ(back.bodyHash(), QCryptographicHash::hash(c.body.toUtf8(), QCryptographicHash::Sha256).toHex())
                << c.name;
        } catch (const PackFormatException& error) {
            EXPECT_FALSE(c.fits) << c.name;
            EXPECT_EQ(error.code(), "FILE_TOO_LARGE") << c.name;
        }
    }
}
