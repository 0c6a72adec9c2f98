// The configuration XML codec against the boards' own limit files. The first byte picks a
// board and a mode: either the rest is a document, decoded strictly and leniently, or it
// gives one raw value per item, which are encoded and decoded again. Beyond "no crash":
// only ConfigFormatError refuses a document; a strict decode gives every item and the same
// values as a lenient one; every decoded value is one the item may hold; and what the codec
// accepts it writes back to a document that decodes strictly to the same values.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "model/bms_model/config_format_error.h"
#include "model/bms_model/config_limit_file_model.h"
#include "model/bms_model/config_xml_codec.h"

namespace {
using Values = std::map<int, qint64>;

const std::vector<BmsConfig>& boards()
{
    static const std::vector<BmsConfig> all = [] {
        std::vector<BmsConfig> loaded;
        for (const int type : {3, 5})
            loaded.push_back(ConfigLimitFileModel::loadNow(type));
        return loaded;
    }();
    return all;
}

std::optional<Values> decode(const QByteArray& bytes, const BmsConfig& config, bool strict)
{
    try {
        return ConfigXmlCodec::decode(bytes, config, strict);
    } catch (const ConfigFormatError&) {
        return std::nullopt;
    }
}

BmsConfig withValues(BmsConfig config, const Values& values)
{
    for (const auto& [index, shown] : values)
        config.configList[std::size_t(index)].data = shown;
    return config;
}

bool holds(const ConfigItem& item, qint64 shown)
{
    try {
        ConfigXmlCodec::_validate(item, shown);
        return true;
    } catch (const ConfigFormatError&) {
        return false;
    }
}

// Encodes a complete set of values and requires the strict decode to give them back.
void requireRoundTrip(const BmsConfig& board, const Values& values)
{
    const QByteArray written = ConfigXmlCodec::encode(withValues(board, values));
    const std::optional<Values> again = decode(written, board, true);
    fuzz::require(again.has_value(), "an encoded configuration decodes strictly");
    fuzz::require(*again == values, "an encoded configuration round-trips");
    fuzz::require(decode(written, board, false) == again, "and leniently to the same values");
}

void checkDocument(const BmsConfig& board, const QByteArray& bytes)
{
    const std::optional<Values> strict = decode(bytes, board, true);
    const std::optional<Values> lenient = decode(bytes, board, false);
    if (lenient)
        for (const auto& [index, shown] : *lenient) {
            fuzz::require(index >= 0 && std::size_t(index) < board.configList.size(), "a decoded index is an item");
            fuzz::require(holds(board.configList[std::size_t(index)], shown), "a decoded value fits its item");
        }
    if (!strict)
        return;
    fuzz::require(strict->size() == board.configList.size(), "a strict decode gives every item");
    fuzz::require(lenient == strict, "a strict decode's values are the lenient decode's");
    requireRoundTrip(board, *strict);
}

void checkValues(const BmsConfig& board, FuzzedDataProvider& input)
{
    Values values;
    bool allHeld = true;
    for (std::size_t i = 0; i < board.configList.size(); ++i) {
        const ConfigItem& item = board.configList[i];
        qint64 raw = 0;
        if (item.conboBoxItems && !item.conboBoxItems->empty() && input.ConsumeBool())
            raw = (*item.conboBoxItems)[input.ConsumeIntegralInRange<std::size_t>(0, item.conboBoxItems->size() - 1)].second;
        else if (input.ConsumeBool())
            raw = input.ConsumeIntegralInRange<qint64>(std::min(item.min, item.max), std::max(item.min, item.max));
        else
            raw = input.ConsumeIntegral<std::int32_t>();
        try {
            values[int(i)] = ConfigXmlCodec::_display(item, raw);
        } catch (const ConfigFormatError&) {
            return; // no shown form for this raw value
        }
        allHeld = allHeld && holds(item, values[int(i)]);
    }
    if (!allHeld) {
        bool refused = false;
        try {
            (void)ConfigXmlCodec::encode(withValues(board, values));
        } catch (const ConfigFormatError&) {
            refused = true;
        }
        fuzz::require(refused, "a value an item cannot hold is never written");
        return;
    }
    requireRoundTrip(board, values);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    FuzzedDataProvider input(data, size);
    const std::uint8_t selector = input.ConsumeIntegral<std::uint8_t>();
    const BmsConfig& board = boards()[selector % boards().size()];
    if (selector & 0x80) {
        checkValues(board, input);
    } else {
        const std::vector<char> rest = input.ConsumeRemainingBytes<char>();
        checkDocument(board, QByteArray(rest.data(), qsizetype(rest.size())));
    }
    return 0;
}
