#pragma once
// The simulated BMS keeps each board's configuration where the board's limit file puts it:
// for every limit file in the asset folder, the items' factory values (each item's
// <default>, a raw value) are written from the file's start address on, back to back, in
// the file's byte order. A value read on the configuration screen is then the value the
// simulator holds.
#include <vector>

#include "core/bytes.h"

struct SimConfigBlock {
    int boardType = 0;
    int startAddress = 0;
    Bytes bytes;
};

class SimConfigLayout {
public:
    // The blocks of every shipped limit file (read once per process; none without assets).
    static const std::vector<SimConfigBlock>& blocks();
    // Writes every block into a 64 KiB RAM image.
    static void apply(Bytes& ram);
};
