#include "model/bms_script/pack_snapshot.h"

#include <QObject>

#include "core/async_one_shot.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/bms_state.h"
#include "model/bms_script/pack_request_context.h"
#include "model/bms_script/pack_task_wait.h"
#include "model/bms_script/pack_page_values.h"
#include "model/bms_script/pack_device_link.h"

namespace {
// The entries of "status": every flagged bit up to the pre-charge switch except the
// reserved bit 23; the bits above appear only in the hexadecimal word.
bool isStatusEntry(int bit) { return bit <= 26 && bit != 23; }
// The MOS switch states: entries of "status", never faults.
bool isSwitchState(int bit) { return bit >= 24 && bit <= 26; }

Json textOrNull(const std::optional<QString>& text) { return text ? Json(toStd(*text)) : Json(nullptr); }

// The BMS clock is local time; the unset clock (never read) has no zone to convert.
std::string bmsTimeUtc(const std::optional<QDateTime>& time)
{
    if (!time || !time->isValid())
        return "0000-01-01T00:00:00.000Z";
    return packUtcText(*time);
}

double thousandths(std::int64_t value) { return static_cast<double>(value) / 1000.0; }
} // namespace

Json packSnapshotToJson(const DynamicData& data, const std::optional<QString>& deviceId,
                        const std::optional<QString>& interface, const QDateTime& time, qint64 receivedFrameCount)
{
    const BaseInfo& base = data.baseInfo;
    const std::uint32_t word = base.batteryStatus.statusWord;

    Json cells = Json::array();
    for (int mv : data.cellVoltage())
        cells.push_back(mv);
    const bool hasCells = !data.cellVoltage().isEmpty();
    Json temperatures = Json::array();
    for (double c : data.temperature())
        temperatures.push_back(c);

    Json status = Json::object();
    Json faults = Json::array();
    for (const BmsState::Flag& flag : BmsState::flags()) {
        if (!isStatusEntry(flag.bit))
            continue;
        const bool set = ((word >> flag.bit) & 1u) != 0;
        status[flag.name] = set;
        if (set && !isSwitchState(flag.bit))
            faults.push_back(flag.name);
    }

    Json snapshot = Json::object();
    snapshot["serial"] = toStd(data.serial);
    snapshot["timestamp"] = packUtcText(time);
    snapshot["bmsTime"] = bmsTimeUtc(data.bmsTime);
    snapshot["interface"] = textOrNull(interface);
    snapshot["deviceId"] = textOrNull(deviceId);
    snapshot["receivedFrameCount"] = receivedFrameCount;
    snapshot["voltageV"] = thousandths(base.voltageMv);
    snapshot["currentA"] = thousandths(base.currentMa);
    snapshot["socPercent"] = base.socPercent;
    snapshot["sohPercent"] = base.sohPercent;
    snapshot["remainingCapacityAh"] = thousandths(base.remainingCapacityMah);
    snapshot["fullChargeCapacityAh"] = thousandths(base.fullChargeCapacityMah);
    snapshot["designCapacityAh"] = thousandths(base.designCapacityMah);
    snapshot["cellVoltagesMv"] = std::move(cells);
    snapshot["cellMinMv"] = hasCells ? Json(data.cellVoltageMin()) : Json(nullptr);
    snapshot["cellMaxMv"] = hasCells ? Json(data.cellVoltageMax()) : Json(nullptr);
    snapshot["cellDeltaMv"] = hasCells ? Json(data.cellVoltageMax() - data.cellVoltageMin()) : Json(nullptr);
    snapshot["temperaturesC"] = std::move(temperatures);
    snapshot["mosTemperatureC"] = base.mosTemperatureC;
    snapshot["cycleCount"] = base.cycleCount;
    snapshot["batteryStatusHex"] = "0x" + toStd(QString::number(word, 16));
    snapshot["status"] = std::move(status);
    snapshot["activeFaults"] = std::move(faults);
    snapshot["version"] = Json{{"hardware", toStd(data.version.hardwareVersion)},
                               {"software", toStd(data.version.firmwareVersion)},
                               {"boardType", data.version.memoryMap}};
    return snapshot;
}

QCoro::Task<DynamicData> readNextPackSnapshot(std::function<void()> check, PackDeviceLink& link,
                                              PackRequestContext context, BmsModel& liveData, Millis timeout)
{
    context.checkActive();
    check();

    AsyncOneShot<DynamicData> answer;
    // Both listeners end with this frame, however the wait ends.
    QObject listeners;
    QObject::connect(&liveData, &BmsModel::dynamicDataStream, &listeners,
                     [answer](const DynamicData& data) mutable { answer.resolve(data); });
    link.onChanged(&listeners, [answer, check, context]() mutable {
        if (answer.done())
            return;
        try {
            context.checkActive();
            check();
        } catch (...) {
            answer.fail(std::current_exception());
        }
    });
    std::function<void()> stop = [answer, context]() mutable {
        answer.fail(std::make_exception_ptr(context.cancelError()));
    };
    const PackRequestContext::Remover remover = context.onCancel(std::move(stop));
    struct Unregister {
        const PackRequestContext::Remover& remover;
        ~Unregister() { remover(); }
    } unregister{remover};

    const std::optional<DynamicData> arrived = co_await answer.wait(timeout);
    context.checkActive();
    if (!arrived)
        throw packRequestTimeoutError();
    check();
    co_return *arrived;
}
