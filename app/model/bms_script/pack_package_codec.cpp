#include "model/bms_script/pack_package_codec.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include <QCryptographicHash>
#include <QStringEncoder>

#include "model/bms_script/pack_format_exception.h"
#include "core/json_tree_builder.h"
#include "tools/lib_crypto.h"

namespace {

constexpr std::string_view kMarker = "// BMS_PACK_V1";
constexpr std::string_view kOtherVersion = "// BMS_PACK_";
constexpr std::string_view kMetaPrefix = "// META_B64:";
constexpr std::string_view kStatePrefix = "// STATE_B64:";
constexpr std::string_view kBoundary = "// BMS_PACK_BODY";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr int kMaxOpenBrackets = 65;
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxValues = 100000;
constexpr qsizetype kMaxTextLength = 512;
constexpr qsizetype kMaxListEntries = 256;
constexpr qsizetype kMaxListEntryLength = 256;

[[noreturn]] void failFormat(const char* code, const QString& message)
{
    throw PackFormatException(QString::fromLatin1(code), message);
}

[[noreturn]] void failPackTooLarge() { failFormat("FILE_TOO_LARGE", QStringLiteral("Pack exceeds 16 MiB.")); }

QString latin(std::string_view text) { return QString::fromLatin1(text.data(), qsizetype(text.size())); }

// No overlong forms, surrogates or code points past U+10FFFF, nothing cut off at the end.
bool isStrictUtf8(std::string_view bytes) { return QByteArrayView(bytes.data(), qsizetype(bytes.size())).isValidUtf8(); }

// The standard alphabet in groups of four, "=" padding only at the end, never empty.
// Brackets open at once outside string literals, counted before the parser sees the text.
void checkNesting(std::string_view text)
{
    int open = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++open > kMaxOpenBrackets)
                failFormat("JSON_TOO_COMPLEX", QStringLiteral("Pack JSON is too deeply nested."));
        } else if (c == ']' || c == '}') {
            --open;
        }
    }
}

[[noreturn]] void failOrdinaryValues()
{
    failFormat("INVALID_JSON_STATE", QStringLiteral("Pack JSON accepts only finite numbers and ordinary JSON values."));
}

void checkValue(const Json& value, int depth, std::size_t& count)
{
    if (++count > kMaxValues || depth > kMaxDepth)
        failFormat("JSON_TOO_COMPLEX", QStringLiteral("Pack JSON is too deeply nested or complex."));
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return;
    case Json::value_t::number_float:
        if (!std::isfinite(value.get<double>()))
            failOrdinaryValues();
        return;
    case Json::value_t::string:
        // A text built in code may hold bytes that are no UTF-8; JSON cannot carry it.
        if (!isStrictUtf8(value.get_ref<const std::string&>()))
            failOrdinaryValues();
        return;
    case Json::value_t::object:
        for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
            if (!isStrictUtf8(key))
                failFormat("INVALID_JSON_STATE", QStringLiteral("Pack JSON keys must be strings."));
            checkValue(item, depth + 1, count);
        }
        return;
    case Json::value_t::array:
        for (const Json& item : value.get_ref<const Json::array_t&>())
            checkValue(item, depth + 1, count);
        return;
    default:
        failOrdinaryValues();
    }
}

// The record rules; returns the compact JSON of the record.
std::string checkRecord(const Json& value, qsizetype limit)
{
    if (!value.is_object())
        failFormat("INVALID_JSON_STATE", QStringLiteral("Pack JSON must be an object."));
    std::size_t count = 0;
    checkValue(value, 0, count);
    std::string text = value.dump();
    if (qsizetype(text.size()) > limit)
        failFormat("JSON_TOO_LARGE", QStringLiteral("Pack JSON is too large."));
    return text;
}

struct RecordLine {
    std::string_view prefix;
    qsizetype limit;
    const char* name;
};

Json readRecord(std::string_view line, const RecordLine& record)
{
    if (!line.starts_with(record.prefix))
        failFormat("INVALID_HEADER", QStringLiteral("Expected ") + latin(record.prefix) + QStringLiteral(" header."));
    const std::string_view base64 = line.substr(record.prefix.size());
    const std::size_t maxLength = 4 * ((std::size_t(record.limit) + 2) / 3);
    // Standard Base64 with its padding: whole groups of four. The library's strict decode
    // refuses every other letter and misplaced padding, but takes text without padding.
    const bool whole = !base64.empty() && base64.size() <= maxLength && base64.size() % 4 == 0;
    const auto strict = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(base64.data(), whole ? qsizetype(base64.size()) : 0), QByteArray::AbortOnBase64DecodingErrors);
    if (!whole || !strict)
        failFormat("INVALID_BASE64", QStringLiteral("Invalid or oversized %1 Base64.").arg(QLatin1String(record.name)));
    const QByteArray& decoded = *strict;
    if (decoded.size() > record.limit)
        failFormat("JSON_TOO_LARGE", QStringLiteral("JSON is too large."));
    const std::string_view text(decoded.constData(), std::size_t(decoded.size()));
    const QString invalid = QStringLiteral("Invalid %1 UTF-8 JSON.").arg(QLatin1String(record.name));
    if (!isStrictUtf8(text))
        failFormat("INVALID_JSON", invalid);
    checkNesting(text);
    // The JSON parser would skip a byte order mark and stop at a NUL byte as if the text
    // ended there; JSON text holds neither.
    if (text.starts_with(kBom) || text.find('\0') != std::string_view::npos)
        failFormat("INVALID_JSON", invalid);
    JsonTreeBuilder builder;
    const JsonTreeBuilder::Outcome outcome = builder.parse(text);
    if (outcome == JsonTreeBuilder::Outcome::malformed)
        failFormat("INVALID_JSON", invalid);
    if (outcome == JsonTreeBuilder::Outcome::numberOverflow) {
        // The values before the infinite number are checked first, in the order of the walk.
        checkRecord(builder.tree(), record.limit);
        failOrdinaryValues();
    }
    checkRecord(builder.tree(), record.limit);
    return std::move(builder.tree());
}

void checkText(const Json& metadata, const char* key)
{
    const auto found = metadata.find(key);
    if (found != metadata.end() && found->is_string()) {
        const QString text = fromStd(found->get<std::string>());
        if (text.size() <= kMaxTextLength && !text.trimmed().isEmpty())
            return;
    }
    failFormat("INVALID_METADATA", QStringLiteral("Invalid %1.").arg(QLatin1String(key)));
}

void checkList(const Json& metadata, const char* key)
{
    const auto found = metadata.find(key);
    bool valid = found != metadata.end() && found->is_array() && qsizetype(found->size()) <= kMaxListEntries;
    if (valid) {
        std::unordered_set<std::string> seen;
        for (const Json& entry : *found) {
            if (!entry.is_string()) {
                valid = false;
                break;
            }
            const QString text = fromStd(entry.get<std::string>());
            if (text.size() > kMaxListEntryLength || text.trimmed().isEmpty() || !seen.insert(entry.get<std::string>()).second) {
                valid = false;
                break;
            }
        }
    }
    if (!valid)
        failFormat("INVALID_METADATA", QStringLiteral("Invalid %1 list.").arg(QLatin1String(key)));
}

void checkMetadata(const Json& metadata)
{
    for (const char* key : {"packageId", "packageVersion", "displayName"})
        checkText(metadata, key);
    const auto sdk = metadata.find("sdkMajor");
    if (sdk == metadata.end() || !sdk->is_number_integer() || *sdk != 1)
        failFormat("UNSUPPORTED_SDK", QStringLiteral("Pack requires an unsupported SDK major version."));
    const auto schema = metadata.find("stateSchemaVersion");
    const bool positive = schema != metadata.end()
        && (schema->is_number_unsigned() ? schema->get<std::uint64_t>() >= 1
                                         : schema->is_number_integer() && schema->get<std::int64_t>() >= 1);
    if (!positive)
        failFormat("INVALID_METADATA", QStringLiteral("stateSchemaVersion must be a positive integer."));
    checkList(metadata, "supportedModels");
    checkList(metadata, "requestedCapabilities");
}

// The body's SHA-256 in hex: OpenSSL's, about three times as fast as Qt's own here (16 MiB
// in 95 ms against 270 ms); Qt's where libcrypto cannot be loaded.
QString bodyHash(QByteArrayView body)
{
    if (const LibCrypto* crypto = LibCrypto::load(nullptr)) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (crypto->EVP_Digest(body.data(), std::size_t(body.size()), digest, &length, crypto->EVP_sha256(), nullptr) == 1
            && length == 32)
            return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 32).toHex());
    }
    return QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
}

// Whether a body holds nothing but white space, as QString::trimmed() takes it: the ASCII
// bytes are looked at where they lie, and only a body that holds nothing else until its
// first other byte is decoded for the rest.
bool isBlank(QByteArrayView body)
{
    for (qsizetype i = 0; i < body.size(); ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c >= 0x80)
            return QString::fromUtf8(body.sliced(i)).trimmed().isEmpty();
        if (c != ' ' && (c < '\t' || c > '\r'))
            return false;
    }
    return true;
}

// One header line from position, without its line feed and one carriage return before it.
std::string_view readLine(std::string_view text, std::size_t& position)
{
    const std::size_t end = text.find('\n', position);
    if (end == std::string_view::npos)
        failFormat("INVALID_HEADER", QStringLiteral("The four-line Pack header is incomplete."));
    std::string_view line = text.substr(position, end - position);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    position = end + 1;
    return line;
}

} // namespace

const PackPackageCodec& PackPackageCodec::shared()
{
    static const PackPackageCodec codec;
    return codec;
}

PackPackage PackPackageCodec::decode(QByteArray bytes) const
{
    if (bytes.size() > maxFileBytes)
        failPackTooLarge();
    std::string_view text(bytes.constData(), std::size_t(bytes.size()));
    if (!isStrictUtf8(text))
        failFormat("INVALID_UTF8", QStringLiteral("Pack must be UTF-8."));
    if (text.starts_with(kBom))
        text.remove_prefix(kBom.size());

    std::size_t position = 0;
    const std::string_view marker = readLine(text, position);
    if (marker != kMarker)
        failFormat(marker.starts_with(kOtherVersion) ? "UNSUPPORTED_FORMAT" : "INVALID_HEADER",
             QStringLiteral("Expected BMS_PACK_V1 at the start of the file."));
    Json metadata = readRecord(readLine(text, position), {kMetaPrefix, maxMetadataBytes, "metadata"});
    Json state = readRecord(readLine(text, position), {kStatePrefix, maxStateBytes, "state"});
    if (readLine(text, position) != kBoundary)
        failFormat("INVALID_HEADER", QStringLiteral("Expected the unique BMS_PACK_BODY boundary."));

    // The body is up to 16 MiB: checked and hashed where it lies, and kept in the file's own
    // buffer, whose head is let go of (in place when the buffer is this call's alone).
    const qsizetype bodyAt = qsizetype(text.data() - bytes.constData()) + qsizetype(position);
    const QByteArrayView body(bytes.constData() + bodyAt, bytes.size() - bodyAt);
    if (isBlank(body))
        failFormat("EMPTY_BODY", QStringLiteral("Pack JS body is empty."));
    checkMetadata(metadata);
    QString hash = bodyHash(body);
    bytes.remove(0, bodyAt);
    return PackPackage::withBody(std::move(metadata), std::move(state), std::move(bytes), std::move(hash));
}

QByteArray PackPackageCodec::encode(const PackPackage& package, const std::optional<Json>& persistentState) const
{
    const std::string metadata = checkRecord(package.metadata(), maxMetadataBytes);
    checkMetadata(package.metadata());
    const std::string state = checkRecord(persistentState ? *persistentState : package.persistentConfig(), maxStateBytes);
    if (isBlank(package.body()))
        failFormat("EMPTY_BODY", QStringLiteral("Pack JS body is empty."));

    const auto base64 = [](const std::string& json) {
        return QByteArray(json.data(), qsizetype(json.size())).toBase64();
    };
    QByteArray header;
    header.append(kMarker.data(), qsizetype(kMarker.size())).append('\n');
    header.append(kMetaPrefix.data(), qsizetype(kMetaPrefix.size())).append(base64(metadata)).append('\n');
    header.append(kStatePrefix.data(), qsizetype(kStatePrefix.size())).append(base64(state)).append('\n');
    header.append(kBoundary.data(), qsizetype(kBoundary.size())).append('\n');
    // The body as it is kept, behind the header in one array of the final size.
    const QByteArray& body = package.body();
    if (header.size() + body.size() > maxFileBytes)
        failPackTooLarge();
    QByteArray out;
    out.reserve(header.size() + body.size());
    out.append(header).append(body);
    return out;
}

Json PackPackageCodec::validatePersistentState(const Json& state) const
{
    checkRecord(state, maxStateBytes);
    return state;
}
