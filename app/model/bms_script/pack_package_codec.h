#pragma once
// Reads and writes pack files (".bms-pack.js"): four header lines, the marker, the metadata
// and state records as Base64 of their compact JSON, the body boundary, then the JavaScript
// body byte for byte. Stateless; every failure is a PackFormatException.
#include <optional>

#include <QByteArray>

#include "core/json.h"
#include "model/bms_script/pack_package.h"

class PackPackageCodec {
public:
    static constexpr qsizetype maxFileBytes = 16 * 1024 * 1024;
    static constexpr qsizetype maxMetadataBytes = 128 * 1024;
    static constexpr qsizetype maxStateBytes = 1024 * 1024;

    // The one instance every caller shares.
    static const PackPackageCodec& shared();

    // The body is kept in the given buffer: handed over (moved) it is not copied.
    PackPackage decode(QByteArray bytes) const;
    // Writes persistentState when given, else the package's own state; bodyHash is ignored.
    QByteArray encode(const PackPackage& package, const std::optional<Json>& persistentState = std::nullopt) const;
    // A copy of the state after the record rules and the 1 MiB limit.
    Json validatePersistentState(const Json& state) const;
};
