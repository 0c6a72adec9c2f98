#include "model/bms_model/protocol/action/protocol_cell_voltage.h"

#include "model/bms_model/protocol/action/reply_body.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<std::optional<QList<int>>> ProtocolCellVoltage::bmsCommunicationOnce(std::optional<Bytes> arg)
{
    if (!co_await send(arg.value_or(Bytes{})))
        co_return std::nullopt;
    const Bytes body = co_await receiveData();
    if (!reply_body::hasCode(body, commandCode()))
        co_return std::nullopt;
    const Bytes data = reply_body::data(body);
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
