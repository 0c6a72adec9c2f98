#pragma once
// The text form of a list of bytes in operation records: "[0x0a, 0xff]".
#include <vector>

#include <QString>

#include "core/bytes.h"

namespace ram_byte_list {
// Each value taken modulo 256, as two lower-case hexadecimal digits after "0x".
QString text(const std::vector<qint64>& values);
QString text(const Bytes& bytes);
} // namespace ram_byte_list
