#pragma once
// The recorded samples of the charted device, one a second, kept compactly: a day of a
// 32-cell pack is about 20 MB instead of the ~100 MB that full poll records would take.
// Each sample keeps its chart point and every field the spreadsheet export writes; the
// cell and temperature lists live in two shared pools (every sample of one recording has
// the same counts). Beyond the capacity the oldest sample is dropped.
//
// Samples live in chunks of kChunkSamples that never change once full and are shared
// between copies: a copy (the snapshot a save works on, on another thread) copies only the
// newest, partial chunk, however long the recording is.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <QString>

#include "model/bms_model/version_data.h"
#include "view_model/chart_point.h"

class DynamicData;

class ChartSampleStore {
public:
    // A day of samples at one a second.
    static constexpr std::size_t kDefaultCapacity = 86400;
    static constexpr std::size_t kChunkSamples = 1024;

    explicit ChartSampleStore(std::size_t capacity = kDefaultCapacity);

    // Appends a sample, dropping the oldest when full. Throws std::invalid_argument for a
    // sample whose cell or temperature count differs from the samples held.
    void append(const DynamicData& data);
    void clear();

    std::size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    std::size_t capacity() const { return _capacity; }
    const ChartPoint& point(std::size_t index) const { return locate(index).record().point; }
    // The sample as it was recorded (the fields the charts and the export use).
    DynamicData sample(std::size_t index) const;
    // The cell and temperature counts of the samples held (0 when empty).
    int cellCount() const { return _cellCount; }
    int temperatureCount() const { return _temperatureCount; }
    // An estimate of the memory the samples take, in bytes.
    std::size_t memoryBytes() const;

private:
    struct Record {
        ChartPoint point;
        std::int64_t voltageMv = 0;
        std::int64_t socPercent = 0;
        std::int64_t remainingCapacityMah = 0;
        std::int64_t fullChargeCapacityMah = 0;
        double highestTemperatureC = 0;
        double lowestTemperatureC = 0;
        std::uint64_t balanceBits = 0;
        std::uint32_t statusWord = 0;
        std::uint32_t flagBits = 0;   // the 29 flags by their bits
        std::uint32_t identity = 0;   // counts from the first identity ever kept
        std::uint8_t balanceCount = 0;
    };
    struct Identity {
        QString serial;
        VersionData version;
        std::size_t uses = 0;
    };
    struct Chunk {
        std::vector<Record> records;
        std::vector<int> cells;           // records.size() * the cell count
        std::vector<double> temperatures; // records.size() * the temperature count
    };
    // Where one sample lives.
    struct Place {
        const Chunk* chunk;
        std::size_t at;
        const Record& record() const { return chunk->records[at]; }
    };
    Place locate(std::size_t index) const
    {
        const std::size_t absolute = _front + index;
        const std::size_t k = absolute / kChunkSamples;
        return {k < _full.size() ? _full[k].get() : &_tail, absolute % kChunkSamples};
    }
    void dropOldest();

    std::size_t _capacity;
    // The full chunks, oldest first, then the partial one; _front samples of the first
    // chunk (full or not) are dropped already.
    std::deque<std::shared_ptr<const Chunk>> _full;
    Chunk _tail;
    std::size_t _front = 0;
    std::size_t _size = 0;
    // Serial and versions change rarely: each distinct pair is kept once.
    std::deque<Identity> _identities;
    std::size_t _identityBase = 0;  // the index the first kept identity had
    int _cellCount = 0;
    int _temperatureCount = 0;
};
