// The pack file codec. An input that begins with "{" or "[" is put into a valid pack as its
// state record, so the JSON reader is reached often; anything else is read as a whole file.
// Beyond "no crash": a file is refused only with a PackFormatException; a file read is
// written again and reads back equal, with the body's SHA-256 as its hash; a state record
// read equals what the library's own parser makes of the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include <QCryptographicHash>

#include "fuzz_support.h"
#include "model/bms_script/pack_format_exception.h"
#include "model/bms_script/pack_package_codec.h"

namespace {
const char kMeta[] = R"({"packageId":"p","packageVersion":"1","displayName":"P","sdkMajor":1,)"
                     R"("stateSchemaVersion":1,"supportedModels":[],"requestedCapabilities":[]})";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool stateMode = size > 0 && (data[0] == '{' || data[0] == '[');
    const QByteArray file = stateMode
        ? "// BMS_PACK_V1\n// META_B64:" + QByteArray(kMeta).toBase64() + "\n// STATE_B64:" + input.toBase64()
            + "\n// BMS_PACK_BODY\nrun();"
        : input;
    const PackPackageCodec& codec = PackPackageCodec::shared();
    std::optional<PackPackage> package;
    try {
        package = codec.decode(file);
    } catch (const PackFormatException& error) {
        if (stateMode && error.code() == QLatin1String("INVALID_JSON"))
            fuzz::require(!Json::accept(input.toStdString()) || input.startsWith("\xEF\xBB\xBF") || input.contains('\0'),
                          "JSON refused only when the library refuses it too");
        return 0;
    }
    fuzz::require(package->metadata().is_object() && package->persistentConfig().is_object(), "records are objects");
    fuzz::require(package->bodyHash()
                      == QCryptographicHash::hash(package->source().toUtf8(), QCryptographicHash::Sha256).toHex(),
                  "the hash is the body's SHA-256");
    if (stateMode) {
        // The library reads up to a NUL byte only; the codec refuses one.
        fuzz::require(!input.contains('\0'), "no NUL byte in a record read");
        fuzz::require(package->persistentConfig() == Json::parse(input.toStdString()), "the state as the library reads it");
    }
    QByteArray again;
    try {
        again = codec.encode(*package);
    } catch (const PackFormatException& error) {
        fuzz::require(error.code() == QLatin1String("FILE_TOO_LARGE"), "a read pack can be written again");
        return 0;
    }
    const PackPackage back = codec.decode(again);
    fuzz::require(back.metadata() == package->metadata(), "metadata reads back equal");
    fuzz::require(back.persistentConfig() == package->persistentConfig(), "state reads back equal");
    fuzz::require(back.source() == package->source() && back.bodyHash() == package->bodyHash(), "body reads back equal");
    fuzz::require(codec.encode(back) == again, "writing is stable");
    return 0;
}
