// Every BMS command's reply decoder, fed through a transport that answers each request
// with a frame around fuzzed bytes. The first input byte picks the command; the replies
// mostly carry the request's own code and a right length, so the decoders are reached.
// Beyond "no crash": a bad reply is a failure value or a reply error, never another
// exception, and a decoded log record always has a valid time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/deployment_settings.h"
#include "fuzz_support.h"
#include "model/bms_model/bms_log.h"
#include "model/bms_model/communication/base_communication.h"
#include "model/bms_model/download_data.h"
#include "model/bms_model/protocol/action/protocol_balance.h"
#include "model/bms_model/protocol/action/protocol_base_info.h"
#include "model/bms_model/protocol/action/protocol_battery_bms_model.h"
#include "model/bms_model/protocol/action/protocol_battery_manufacturer.h"
#include "model/bms_model/protocol/action/protocol_battery_model.h"
#include "model/bms_model/protocol/action/protocol_battery_pack_info.h"
#include "model/bms_model/protocol/action/protocol_battery_production_lot_number.h"
#include "model/bms_model/protocol/action/protocol_battery_production_time.h"
#include "model/bms_model/protocol/action/protocol_battery_serial.h"
#include "model/bms_model/protocol/action/protocol_cell_voltage.h"
#include "model/bms_model/protocol/action/protocol_current_calibration.h"
#include "model/bms_model/protocol/action/protocol_custom_function.h"
#include "model/bms_model/protocol/action/protocol_factory_reset.h"
#include "model/bms_model/protocol/action/protocol_features_read.h"
#include "model/bms_model/protocol/action/protocol_features_write.h"
#include "model/bms_model/protocol/action/protocol_flash_check.h"
#include "model/bms_model/protocol/action/protocol_flash_erase.h"
#include "model/bms_model/protocol/action/protocol_flash_write.h"
#include "model/bms_model/protocol/action/protocol_goto_boot.h"
#include "model/bms_model/protocol/action/protocol_gps_satellites.h"
#include "model/bms_model/protocol/action/protocol_iot_identity.h"
#include "model/bms_model/protocol/action/protocol_iot_status.h"
#include "model/bms_model/protocol/action/protocol_log_clear.h"
#include "model/bms_model/protocol/action/protocol_log_read.h"
#include "model/bms_model/protocol/action/protocol_ota_timeout.h"
#include "model/bms_model/protocol/action/protocol_ram_read.h"
#include "model/bms_model/protocol/action/protocol_ram_write.h"
#include "model/bms_model/protocol/action/protocol_reset.h"
#include "model/bms_model/protocol/action/protocol_save_calibration.h"
#include "model/bms_model/protocol/action/protocol_serial.h"
#include "model/bms_model/protocol/action/protocol_temperature.h"
#include "model/bms_model/protocol/action/protocol_time.h"
#include "model/bms_model/protocol/action/protocol_version.h"
#include "model/bms_model/protocol/reply_format_error.h"
#include "model/bms_model/protocol/reply_reader.h"
#include "support/virtual_clock.h"

namespace {
// Answers every request with the next reply the input describes.
class FuzzedTransport final : public BaseCommunication {
public:
    explicit FuzzedTransport(FuzzedDataProvider& input) : _input(input) {}

    QString typeName() const override { return QStringLiteral("FuzzedTransport"); }
    QCoro::Task<void> refreshDeviceList() override { co_return; }
    QCoro::Task<bool> connect(DeviceInfo) override { co_return true; }
    QCoro::Task<bool> disconnect(DeviceInfo) override { co_return true; }
    QCoro::Task<bool> sendData(Bytes frame) override
    {
        // The command code sits at index 3 of a request, the same place it takes in the reply
        // built below. A shorter request counts as code 0.
        _requestCode = frame.size() > 3 ? frame[3] : 0;
        co_return true;
    }
    QCoro::Task<Bytes> receiveData() override
    {
        Bytes body;
        // Once the input is used up, the provider gives 0 and no bytes. The answer is then a
        // well-formed reply with the request's code and length 0, so an action can go on asking
        // without running out of replies.
        const std::uint8_t shape = _input.ConsumeIntegral<std::uint8_t>();
        // Up to 600 bytes, so that both length bytes get used: 600 is sent as 02 58.
        Bytes data = _input.ConsumeBytes<std::uint8_t>(_input.ConsumeIntegralInRange<std::size_t>(0, 600));
        if (shape & 0x80) {
            body = std::move(data); // any body at all
        } else {
            const std::size_t n = data.size();
            // With bit 0x40 set the XOR changes at least that bit, so the code surely differs from
            // the request's: code 0x10 with shape 0x41 becomes 0x51. The length is right in either
            // case.
            body = {(shape & 0x40) ? static_cast<std::uint8_t>(_requestCode ^ shape) : _requestCode,
                    static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)};
            body.insert(body.end(), data.begin(), data.end());
        }
        Bytes frame{0x3A, 0x06, 0x03};
        frame.insert(frame.end(), body.begin(), body.end());
        // The sum skips the leading 0x3A and covers everything up to the end of the body; only its
        // low 16 bits are sent. For code 0x03 without data it is 06 + 03 + 03 + 00 + 00 = 0x0C,
        // which gives 3A 06 03 03 00 00 00 0C 0D 0A. It is right even around an arbitrary body, so
        // such a body is not turned away for its checksum.
        std::uint32_t sum = 0;
        for (std::size_t i = 1; i < frame.size(); ++i)
            sum += frame[i];
        frame.push_back(static_cast<std::uint8_t>((sum >> 8) & 0xFF));
        frame.push_back(static_cast<std::uint8_t>(sum & 0xFF));
        frame.push_back(0x0D);
        frame.push_back(0x0A);
        co_return frame;
    }

private:
    // Shared with the runner, which draws the command's argument from it before the replies are
    // drawn. It must outlive the transport.
    FuzzedDataProvider& _input;
    std::uint8_t _requestCode = 0;
};

// Accepts the results that have no extra rule. The plain overload below is preferred for an
// optional BmsLog; a rule for another result type needs its own overload.
template<typename T>
void checkResult(const T&)
{
}

void checkResult(const std::optional<BmsLog>& log)
{
    // Records marked isOver are exempt. The validity test comes first, so toJson() is not called
    // for a record with an invalid time.
    if (log && !log->isOver)
        fuzz::require(log->time.isValid() && !log->toJson()["time"].get<std::string>().empty(),
                      "a decoded log record has a valid time");
}

// The argument is taken by value, so it lives in the coroutine's own frame. The runners need this:
// they return the task, and their local vector or DownloadData is gone before the task has
// finished. The transport is held by reference and must outlive the task.
template<typename Action>
QCoro::Task<void> runOnce(BaseCommunication& transport, std::optional<typename Action::ArgType> arg)
{
    Action action(transport);
    const auto result = co_await action.bmsCommunicationOnce(std::move(arg));
    checkResult(result);
}

using Runner = std::function<QCoro::Task<void>(BaseCommunication&, FuzzedDataProvider&)>;

// For commands that are run without an argument.
template<typename Action>
Runner read()
{
    return [](BaseCommunication& t, FuzzedDataProvider&) { return runOnce<Action>(t, std::nullopt); };
}

// Int sets the range of the fuzzed number, whatever the width of ArgType: std::uint16_t gives 0 to
// 65535, and std::int32_t also gives negative values.
template<typename Action, typename Int>
Runner withNumber()
{
    return [](BaseCommunication& t, FuzzedDataProvider& in) {
        return runOnce<Action>(t, static_cast<typename Action::ArgType>(in.ConsumeIntegral<Int>()));
    };
}

template<typename Action>
Runner withNumbers()
{
    return [](BaseCommunication& t, FuzzedDataProvider& in) {
        std::vector<qint64> numbers;
        // Always three numbers, each from 0 to 131072, so values that no longer fit in 16 bits
        // occur too.
        for (int i = 0; i < 3; ++i)
            numbers.push_back(in.ConsumeIntegralInRange<qint64>(0, 0x20000));
        return runOnce<Action>(t, numbers);
    };
}

const std::vector<Runner>& runners()
{
    // The position in this list is the command's number in the input. Adding, removing or moving
    // an entry makes saved inputs reach other commands.
    static const std::vector<Runner> all = {
        read<ProtocolBalance>(),
        read<ProtocolBaseInfo>(),
        read<ProtocolBatteryBmsModel>(),
        read<ProtocolBatteryManufacturer>(),
        read<ProtocolBatteryModel>(),
        read<ProtocolBatteryPackInfo>(),
        read<ProtocolBatteryProductionLotNumber>(),
        read<ProtocolBatteryProductionTime>(),
        read<ProtocolBatterySerial>(),
        read<ProtocolCellVoltage>(),
        withNumber<ProtocolCurrentCalibration, std::int32_t>(),
        withNumber<ProtocolCustomFunction, std::uint32_t>(),
        read<ProtocolFactoryReset>(),
        read<ProtocolFeaturesRead>(),
        withNumber<ProtocolFeaturesWrite, std::uint32_t>(),
        [](BaseCommunication& t, FuzzedDataProvider& in) {
            // Only the two versions are fuzzed; the other members keep the values a new
            // DownloadData has.
            DownloadData download;
            download.hardwareVersion = in.ConsumeIntegral<std::uint16_t>();
            download.firmwareVersion = in.ConsumeIntegral<std::uint16_t>();
            return runOnce<ProtocolFlashCheck>(t, download);
        },
        withNumber<ProtocolFlashErase, std::uint16_t>(),
        withNumbers<ProtocolFlashWrite>(),
        withNumber<ProtocolGotoBoot, std::uint8_t>(),
        read<ProtocolGpsSatellites>(),
        read<ProtocolIotIdentity>(),
        read<ProtocolIotStatus>(),
        read<ProtocolLogClear>(),
        withNumber<ProtocolLogRead, std::uint16_t>(),
        withNumber<ProtocolOtaTimeout, std::uint16_t>(),
        withNumbers<ProtocolRamRead>(),
        withNumbers<ProtocolRamWrite>(),
        read<ProtocolReset>(),
        read<ProtocolSaveCalibration>(),
        read<ProtocolSerial>(),
        read<ProtocolTemperature>(),
        read<ProtocolTime>(),
        read<ProtocolVersion>(),
    };
    return all;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    // Static, so that the address given to setInstance() stays valid from one run to the next.
    static const DeploymentSettings settings(Json{{DeploymentSettings::kGuardWordA, 0x1357},
                                                  {DeploymentSettings::kGuardWordB, 0x2468}});
    DeploymentSettings::setInstance(&settings);
    FuzzedDataProvider input(data, size);
    // Integers are taken from the end of the input, here one byte, reduced modulo the 33 entries:
    // byte 40 gives index 7, ProtocolBatteryProductionTime. The rest is left for the argument and
    // then the replies.
    const Runner& runner = runners()[input.ConsumeIntegralInRange<std::size_t>(0, runners().size() - 1)];
    ScopedVirtualClock time;
    FuzzedTransport transport(input);
    try {
        // Drives the task to its end on the virtual clock. What a decoder throws comes out of the
        // coroutine here, within reach of the handlers below.
        time.clock.run(runner(transport, input));
    } catch (const ReplyFormatError&) {
    } catch (const ShortReplyError&) {
    } catch (const std::exception& e) {
        // The two permitted error types are caught above, so this handler has to stay after them.
        // The text is printed first because the failed check names only the broken rule, not the
        // exception.
        std::fprintf(stderr, "unexpected %s\n", e.what());
        fuzz::require(false, "a bad reply is a failure value or a reply error");
    }
    return 0;
}
