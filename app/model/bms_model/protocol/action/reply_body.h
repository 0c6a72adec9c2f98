#pragma once
// Reading a reply body (code, length high, length low, data) as the actions do.
#include <cstdint>
#include <optional>

#include <QString>
#include <QStringDecoder>

#include "core/bytes.h"
#include "model/bms_model/protocol/reply_format_error.h"

namespace reply_body {

// Not empty and carrying the expected code.
inline bool hasCode(const Bytes& body, std::uint8_t code) { return !body.empty() && body[0] == code; }

// The data part. The receive loop hands over only complete frames, so the length field
// always matches; the body is never shorter than its three header bytes.
inline Bytes data(const Bytes& body) { return body.size() > 3 ? Bytes(body.begin() + 3, body.end()) : Bytes{}; }

// The declared length field.
inline std::size_t declaredLength(const Bytes& body)
{
    return body.size() >= 3 ? (std::size_t(body[1]) << 8) | body[2] : 0;
}

// The bytes from `from` up to the first zero byte (or the end).
inline Bytes untilZero(const Bytes& bytes, std::size_t from = 0)
{
    Bytes out;
    for (std::size_t i = from; i < bytes.size() && bytes[i] != 0; ++i)
        out.push_back(bytes[i]);
    return out;
}

// Strict UTF-8; nullopt for invalid sequences.
inline std::optional<QString> decodeUtf8(const Bytes& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Each byte one character with that code (0 to 255).
inline QString latin1(const Bytes& bytes)
{
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

} // namespace reply_body
