/*
 * Gives the actions big-endian access to byte buffers: ReplyReader takes numbers and slices out of
 * replies, and the append functions build request payloads. Reads check their whole span through
 * need before touching a byte. The reader keeps no position, so reads may come in any order and
 * repeat.
 */
#pragma once
// Bounds-checked reads of fixed positions in reply data: a short reply raises
// ShortReplyError instead of reading past the data.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/bytes.h"

// Not related to ReplyFormatError except through std::runtime_error, so a handler for one does not
// catch the other.
class ShortReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ReplyReader {
public:
    // Stores a reference and a pointer, not copies: data and what must outlive the reader. A
    // temporary is fine only when the read is in the same expression.
    explicit ReplyReader(const Bytes& data, const char* what = "reply") : _data(data), _what(what) {}

    std::size_t size() const { return _data.size(); }
    bool has(std::size_t offset, std::size_t count) const { return offset + count <= _data.size(); }

    std::uint8_t u8(std::size_t offset) const
    {
        need(offset, 1);
        return _data[offset];
    }
    std::uint16_t u16be(std::size_t offset) const
    {
        need(offset, 2);
        // The bytes 0B A5 give 2981.
        return static_cast<std::uint16_t>((_data[offset] << 8) | _data[offset + 1]);
    }
    std::int16_t s16be(std::size_t offset) const { return static_cast<std::int16_t>(u16be(offset)); }
    std::uint32_t u32be(std::size_t offset) const
    {
        need(offset, 4);
        // Widened before shifting, because a byte promotes to int and 0x80 or more shifted by 24
        // would reach the sign bit.
        return (std::uint32_t(_data[offset]) << 24) | (std::uint32_t(_data[offset + 1]) << 16) |
               (std::uint32_t(_data[offset + 2]) << 8) | std::uint32_t(_data[offset + 3]);
    }
    std::int32_t s32be(std::size_t offset) const { return static_cast<std::int32_t>(u32be(offset)); }
    Bytes slice(std::size_t offset, std::size_t count) const
    {
        need(offset, count);
        return Bytes(_data.begin() + static_cast<std::ptrdiff_t>(offset),
                     _data.begin() + static_cast<std::ptrdiff_t>(offset + count));
    }

private:
    void need(std::size_t offset, std::size_t count) const
    {
        // The message gives the end of the span, not its size: u16be(4) on 5 bytes reports "needs
        // 6 bytes, has 5".
        if (offset + count > _data.size())
            throw ShortReplyError(std::string(_what) + " is too short: needs " + std::to_string(offset + count) +
                                  " bytes, has " + std::to_string(_data.size()));
    }

    const Bytes& _data;
    const char* _what;
};

// Big-endian encoders for request payloads.
inline void appendU16be(Bytes& out, std::uint32_t v)
{
    // Bits above the low 16 are dropped: 0x12345 is written as 23 45.
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}
inline void appendU32be(Bytes& out, std::uint32_t v)
{
    // Highest byte first, the order u32be reads.
    out.push_back(static_cast<std::uint8_t>((v >> 24) & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 16) & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}
