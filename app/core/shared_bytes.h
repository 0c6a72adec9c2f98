#pragma once
// A byte list that nobody changes any more, whose copies share one buffer: a firmware image
// of up to 4 GiB goes from the package reader through the control screen's selection into
// the installation task and its flash checks without being copied.
#include <memory>

#include "core/bytes.h"

class SharedBytes {
public:
    using value_type = std::uint8_t;
    using const_iterator = Bytes::const_iterator;
    using iterator = const_iterator;

    SharedBytes() = default;
    // Takes the bytes over: give an rvalue, or it is the one copy made.
    SharedBytes(Bytes bytes) : _bytes(std::make_shared<const Bytes>(std::move(bytes))) {}

    const Bytes& bytes() const { return _bytes ? *_bytes : none(); }
    operator const Bytes&() const { return bytes(); }

    std::size_t size() const { return bytes().size(); }
    bool empty() const { return bytes().empty(); }
    const std::uint8_t* data() const { return bytes().data(); }
    std::uint8_t operator[](std::size_t i) const { return bytes()[i]; }
    const_iterator begin() const { return bytes().begin(); }
    const_iterator end() const { return bytes().end(); }

    // The same buffer, not only the same bytes.
    bool sharesBufferWith(const SharedBytes& other) const { return _bytes && _bytes == other._bytes; }

    friend bool operator==(const SharedBytes& a, const SharedBytes& b)
    {
        return a._bytes == b._bytes || a.bytes() == b.bytes();
    }
    friend bool operator==(const SharedBytes& a, const Bytes& b) { return a.bytes() == b; }

private:
    static const Bytes& none()
    {
        static const Bytes empty;
        return empty;
    }

    std::shared_ptr<const Bytes> _bytes;
};
