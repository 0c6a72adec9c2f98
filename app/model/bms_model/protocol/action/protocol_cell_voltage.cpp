/*
 * Reads a count byte and then one big-endian 16-bit value per cell, giving none for a reply of any
 * other shape.
 */
#include "model/bms_model/protocol/action/protocol_cell_voltage.h"

#include "model/bms_model/protocol/action/request_reply.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<std::optional<QList<int>>> ProtocolCellVoltage::bmsCommunicationOnce(std::optional<Bytes> arg)
{
    const auto reply = co_await request_reply::data(*this, arg.value_or(Bytes{}), commandCode());
    if (!reply)
        co_return std::nullopt;
    const Bytes& data = *reply;
    // The count and the length must agree exactly.
    if (data.empty() || data.size() != 1 + 2 * std::size_t(data[0]))
        co_return std::nullopt;
    const ReplyReader reader(data, "cell voltage reply");
    QList<int> cells;
    cells.reserve(data[0]);
    for (std::size_t i = 0; i < data[0]; ++i)
        cells.push_back(reader.u16be(1 + 2 * i));
    co_return cells;
}
