#pragma once
// Reads a known number of bytes from a device into a buffer of the caller's, in as many
// reads as the device needs (a read of a regular file may return less than asked).
#include <cstdint>

#include <QtGlobal>

class QIODevice;

// False when the device ended or failed before size bytes came; its errorString() says why.
bool readExactly(QIODevice& device, std::uint8_t* out, qint64 size);
