#include "model/bms_script/pack_device_reads.h"

#include "appwrite/user_permissions.h"
#include "core/clock.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_script/pack_task_wait.h"
#include "model/bms_script/pack_page_values.h"

namespace {
constexpr qint64 kAddressSpace = 65536;

void checkAddressRange(qint64 start, qint64 count)
{
    if (start + count > kAddressSpace)
        throw PackHostException::invalidArgument(QStringLiteral("Read range exceeds the 16-bit address space."));
}
} // namespace

PackDeviceReads::PackDeviceReads(BmsModel& model, const UserPermissions& permissions)
    : _model(model), _permissions(permissions)
{
}

struct PackDeviceReads::Call {
    Json params;
    PackRequestContext context;
    Check check;
    std::optional<QString> deviceId;
};

struct PackDeviceReads::Route {
    const char* method;
    Handler handle;
};

const PackDeviceReads::Route* PackDeviceReads::_route(const QString& method)
{
    using H = PackDeviceReads;
    static const Route table[]{
        {"bms.readIdentity", &H::_readIdentity},
        {"bms.readBatteryInfo", &H::_readBatteryInfo},
        {"bms.readRam", &H::_readRam},
        {"bms.readLogs", &H::_readLogs},
    };
    for (const Route& route : table)
        if (method == QLatin1String(route.method))
            return &route;
    return nullptr;
}

bool PackDeviceReads::handles(const QString& method) { return _route(method) != nullptr; }

QCoro::Task<Json> PackDeviceReads::request(QString method, Json params, PackRequestContext context, Check check,
                                           std::optional<QString> deviceId)
{
    const Route* route = _route(method);
    if (!route)
        throw PackHostException(QStringLiteral("METHOD_NOT_FOUND"), QStringLiteral("Unknown host method."));
    Call call{std::move(params), std::move(context), std::move(check), std::move(deviceId)};
    auto reading = (this->*route->handle)(std::move(call));
    co_return co_await std::move(reading);
}

void PackDeviceReads::_require(bool allowed, const char* feature) const
{
    if (!allowed)
        throw PackHostException(QStringLiteral("PERMISSION_DENIED"),
                                QString::fromLatin1(feature) + QStringLiteral(" permission is required."));
}

QCoro::Task<Json> PackDeviceReads::_readIdentity(Call call)
{
    const Json& params = call.params;
    bool recoverCan = false;
    if (auto it = params.find("recoverCan"); it != params.end() && !it->is_null()) {
        if (!it->is_boolean())
            throw PackHostException::invalidArgument(QStringLiteral("recoverCan must be a boolean."));
        recoverCan = it->get<bool>();
    }
    const Millis timeout = packTimeout(params);
    auto task = _model.readIdentity(recoverCan);
    const QString serial = co_await awaitPackTask(std::move(task), call.context, timeout);
    call.check();
    Json result = Json::object();
    result["serial"] = toStd(serial);
    result["deviceId"] = call.deviceId ? Json(toStd(*call.deviceId)) : Json(nullptr);
    result["timestamp"] = packUtcText(Clock::instance().nowUtc());
    co_return result;
}

QCoro::Task<Json> PackDeviceReads::_readBatteryInfo(Call call)
{
    const Json& params = call.params;
    const Millis timeout = packTimeout(params);
    auto task = _model.getBatteryInfo(QStringLiteral("pack.readBatteryInfo"));
    const BatteryInfo info = co_await awaitPackTask(std::move(task), call.context, timeout);
    call.check();
    co_return Json{{"bmsModel", toStd(info.bmsModel)},
                   {"manufacturer", toStd(info.manufacturer)},
                   {"batteryModel", toStd(info.batteryModel)},
                   {"productionTime", toStd(info.productionTime)},
                   {"productionLotNumber", toStd(info.productionLotNumber)},
                   {"batterySerial", toStd(info.batterySerial)}};
}

QCoro::Task<Json> PackDeviceReads::_readRam(Call call)
{
    const Json& params = call.params;
    _require(_permissions.allows(AppFeature::configRead), "config.read");
    const qint64 start = packIntParameter(params, "start", 0, 65535);
    const qint64 length = packIntParameter(params, "length", 1, 1024);
    checkAddressRange(start, length);
    const Millis timeout = packTimeout(params);
    auto task = _model.getBmsRam(start, length, QStringLiteral("pack.readRam"));
    const ConfigData read = co_await awaitPackTask(std::move(task), call.context, timeout);
    call.check();
    co_return Json{{"start", start}, {"data", packByteList(read.data)}};
}

QCoro::Task<Json> PackDeviceReads::_readLogs(Call call)
{
    const Json& params = call.params;
    _require(_permissions.allows(AppFeature::logsRead), "logs.read");
    const qint64 start = packIntParameter(params, "start", 0, 65535, 0);
    const qint64 count = packIntParameter(params, "count", 1, 100, 20);
    checkAddressRange(start, count);
    const Millis timeout = packTimeout(params);
    auto task = _model.getBmsLogs(start, count, QStringLiteral("pack.readLogs"));
    const std::vector<BmsLog> records = co_await awaitPackTask(std::move(task), call.context, timeout);
    call.check();
    Json logs = Json::array();
    bool endReached = false;
    for (const BmsLog& record : records) {
        if (record.isOver)
            endReached = true;
        else
            logs.push_back(record.toJson());
    }
    co_return Json{{"start", start}, {"logs", std::move(logs)}, {"endReached", endReached}};
}
