#include "model/bms_script/pack_device_operations.h"

#include <set>

#include "appwrite/user_permissions.h"
#include "core/clock.h"
#include "model/bms_model/bms_model.h"
#include "model/bms_model/config_limit_file_model.h"
#include "model/bms_script/pack_task_wait.h"
#include "model/bms_script/pack_page_values.h"

namespace {
constexpr qint64 kDeviceAddressSpace = 65536;
constexpr Millis kBoardTypePoll{100};

PackHostException failure(const char* code, const char* message)
{
    return {QString::fromLatin1(code), QString::fromLatin1(message)};
}

bool present(const Json& params, const char* name)
{
    auto it = params.find(name);
    return it != params.end() && !it->is_null();
}

bool validMap(const BmsConfig& map)
{
    return map.memeryType > 0 && map.configByteCount >= 1 && map.configByteCount <= kDeviceAddressSpace &&
           map.startAddress >= 0 && qint64(map.startAddress) + map.configByteCount <= kDeviceAddressSpace;
}

// The configuration bytes of "data": 1 to 65536 integers from 0 to 255, else none.
std::optional<std::vector<qint64>> configurationBytes(const Json& params)
{
    auto it = params.find("data");
    if (it == params.end() || !it->is_array() || it->empty() || it->size() > std::size_t(kDeviceAddressSpace))
        return std::nullopt;
    std::vector<qint64> bytes;
    bytes.reserve(it->size());
    for (const Json& value : *it) {
        if (!value.is_number_integer())
            return std::nullopt;
        const qint64 byte = value.is_number_unsigned() ? qint64(std::min<std::uint64_t>(value.get<std::uint64_t>(), 256))
                                                       : value.get<qint64>();
        if (byte < 0 || byte > 255)
            return std::nullopt;
        bytes.push_back(byte);
    }
    return bytes;
}


const QStringList& productionFields()
{
    static const QStringList fields = {"iot",      "gps",      "features",    "custom_1",     "custom_2",
                                       "custom_3", "custom_4", "iot_product", "iot_device_id"};
    return fields;
}

// "fields": 1 to 9 supported ids; repeats count once, in the order of their first appearance.
QStringList productionFieldList(const Json& params)
{
    const PackHostException invalid =
        PackHostException::invalidArgument(QStringLiteral("fields must contain supported production field IDs."));
    auto it = params.find("fields");
    if (it == params.end() || !it->is_array() || it->empty() || it->size() > 9)
        throw invalid;
    QStringList fields;
    for (const Json& value : *it) {
        if (!value.is_string())
            throw invalid;
        const QString field = fromStd(value.get<std::string>());
        if (!productionFields().contains(field))
            throw invalid;
        if (!fields.contains(field))
            fields.append(field);
    }
    return fields;
}

// Failures that end a production information request instead of one field.
bool endsTheRequest(const QString& code)
{
    static const std::set<QString> codes = {"CANCELLED",     "SESSION_EXPIRED",  "CONNECTION_CHANGED",
                                            "NOT_CONNECTED", "CONSENT_REQUIRED", "TIMEOUT"};
    return codes.count(code) != 0;
}

} // namespace

PackDeviceOperations::PackDeviceOperations(BmsModel& model, const UserPermissions& permissions,
                                           ConfigLimitFileModel& maps)
{
    allows = [&permissions](AppFeature feature) { return permissions.allows(feature); };
    boardType = [&model] { return model.connectedConfigBoardType(); };
    loadConfigMap = [&maps](int board) { return maps.decodeLimitFile(board); };
    calibrateTime = [&model](QDateTime time) {
        return model.setBmsTimeCalibration(time, QStringLiteral("pack.timeCalibration"));
    };
    factoryReset = [&model] { return model.setBmsFactoryReset(QStringLiteral("pack.factoryReset")); };
    readRam = [&model](qint64 start, qint64 length) {
        return model.getBmsRam(start, length, QStringLiteral("pack.readConfiguration"));
    };
    writeRam = [&model](qint64 start, std::vector<qint64> bytes) {
        const qint64 length = qint64(bytes.size());
        return model.setBmsRam(start, length, std::move(bytes), QStringLiteral("pack.downloadConfiguration"));
    };
    readIotStatus = [&model] { return model.getBmsIotStatus(); };
    readGpsSatellites = [&model] { return model.getBmsGpsSatellites(); };
    readCustomFunction = [&model](qint64 index) { return model.getBmsCustomFunction(index); };
    readIotIdentity = [&model] { return model.getBmsIotIdentity(); };
    readFeatures = [&model] { return model.getBmsFeatures(); };
    writeFeatures = [&model](qint64 value) { return model.setBmsFeatures(value); };
}

PackDeviceOperations::~PackDeviceOperations()
{
    const auto running = std::exchange(_production->active, {});
    for (const auto& [id, context] : running)
        context.cancel();
}

// Whether an operation holds the production lock while it runs.
enum class PackDeviceOperations::Lock {
    shared,
    exclusive,
    exclusiveWhenWriting, // exclusive when it writes the "features"
};

struct PackDeviceOperations::Route {
    const char* method;
    bool longRunning; // its default time-out is 30 s, not 15 s
    Lock lock;
    Handler handle;
};

const PackDeviceOperations::Route* PackDeviceOperations::_route(const QString& method)
{
    using L = Lock;
    using H = PackDeviceOperations;
    static const Route table[]{
        {"bms.calibrateTime", false, L::exclusive, &H::_calibrateTime},
        {"bms.factoryReset", true, L::exclusive, &H::_factoryReset},
        {"bms.downloadConfiguration", true, L::exclusive, &H::_downloadConfiguration},
        {"bms.readConfiguration", false, L::shared, &H::_readConfiguration},
        {"bms.readProductionInfo", false, L::exclusiveWhenWriting, &H::_readProductionInfo},
    };
    for (const Route& route : table)
        if (method == QLatin1String(route.method))
            return &route;
    return nullptr;
}

bool PackDeviceOperations::handles(const QString& method) { return _route(method) != nullptr; }

void PackDeviceOperations::Step::operator()() const
{
    context.checkActive();
    check();
}

void PackDeviceOperations::_require(AppFeature feature) const
{
    if (!allows(feature))
        throw PackHostException(QStringLiteral("PERMISSION_DENIED"),
                                featureId(feature) + QStringLiteral(" permission is required."));
}

int PackDeviceOperations::cancel(const QString& sessionId)
{
    std::vector<PackRequestContext> stopping;
    for (const auto& [id, context] : _production->active)
        if (context.sessionId() == sessionId && context.active())
            stopping.push_back(context);
    for (const PackRequestContext& context : stopping)
        context.cancel(PackHostException(QStringLiteral("CANCELLED"), QStringLiteral("Production test was stopped.")));
    return int(stopping.size());
}

QCoro::Task<Json> PackDeviceOperations::request(QString method, Json params, PackRequestContext context, Check check)
{
    const Route* route = _route(method);
    const Millis limit = packTimeout(params, route && route->longRunning ? 30000 : 15000);
    if (!route)
        throw failure("METHOD_NOT_FOUND", "Unknown production method.");
    const bool exclusive = route->lock == Lock::exclusive
        || (route->lock == Lock::exclusiveWhenWriting && present(params, "features"));
    if (_production->busy)
        throw failure("BUSY", "A production operation is in progress.");
    if (exclusive)
        _production->busy = true;
    const quint64 id = _production->nextOperation++;
    // However the operation ends, the lock goes and the operation leaves the active set
    // (also when this object went first).
    struct Release {
        std::shared_ptr<Production> production;
        bool exclusive;
        quint64 id;
        ~Release()
        {
            production->active.erase(id);
            if (exclusive)
                production->busy = false;
        }
    } release{_production, exclusive, id};
    auto operation = [this, handle = route->handle, params, check, id](PackRequestContext child) {
        return _run(handle, params, std::move(child), check, id);
    };
    co_return co_await runPackTimedOperation(std::move(operation), context, limit);
}

QCoro::Task<Json> PackDeviceOperations::_run(Handler handle, Json params, PackRequestContext context, Check check,
                                             quint64 id)
{
    _production->active.emplace(id, context);
    Step step{std::move(context), std::move(check)};
    step();
    auto running = (this->*handle)(std::move(params), std::move(step));
    co_return co_await std::move(running);
}

QCoro::Task<Json> PackDeviceOperations::_calibrateTime(Json, Step step)
{
    _require(AppFeature::timeCalibration);
    const QDateTime requested = Clock::instance().nowUtc().toLocalTime();
    auto start = [this, requested] { return calibrateTime(requested); };
    const QDateTime readBack = co_await runPackTask(std::move(start), step.context);
    step();
    co_return Json{{"time", packUtcText(readBack)}, {"requestedTime", packUtcText(requested)}};
}

QCoro::Task<Json> PackDeviceOperations::_factoryReset(Json, Step step)
{
    _require(AppFeature::factoryReset);
    auto start = [this] { return factoryReset(); };
    const bool restored = co_await runPackTask(std::move(start), step.context);
    step();
    if (!restored)
        throw failure("factoryReset", "Factory reset failed.");
    co_return Json{{"success", true}};
}

QCoro::Task<BmsConfig> PackDeviceOperations::_loadMap(int board, PackRequestContext context)
{
    std::optional<BmsConfig> map;
    try {
        auto loading = loadConfigMap(board);
        map = co_await context.wait(std::move(loading));
    } catch (...) {
        context.checkActive();
    }
    if (!map)
        throw failure("CONFIG_NOT_READY", "No configuration map for the connected board.");
    co_return std::move(*map);
}

QCoro::Task<int> PackDeviceOperations::_awaitBoardType(Step step)
{
    std::optional<int> board = boardType();
    while (!board) {
        auto pause = []() -> QCoro::Task<void> { co_await sleepFor(kBoardTypePoll); };
        auto pausing = pause();
        co_await step.context.wait(std::move(pausing));
        step();
        board = boardType();
    }
    co_return *board;
}

QCoro::Task<Json> PackDeviceOperations::_downloadConfiguration(Json params, Step step)
{
    _require(AppFeature::configWrite);
    _require(AppFeature::configRead);
    const int board = int(packIntParameter(params, "boardType", 1, 65535));
    const std::optional<std::vector<qint64>> data = configurationBytes(params);
    if (!data)
        throw failure("INVALID_CONFIGURATION", "Expected configuration bytes.");
    if (boardType() != board)
        throw failure("CONFIG_NOT_READY", "Configuration does not match the connected board.");
    const BmsConfig map = co_await _loadMap(board, step.context);
    step();
    if (!validMap(map))
        throw failure("CONFIG_NOT_READY", "Invalid configuration map.");
    if (boardType() != board || map.memeryType != board)
        throw failure("CONNECTION_CHANGED", "The connected board changed.");
    if (std::size_t(map.configByteCount) != data->size())
        throw failure("INVALID_CONFIGURATION", "Configuration length does not match the board map.");
    _require(AppFeature::configWrite);
    _require(AppFeature::configRead);

    const qint64 start = map.startAddress;
    auto write = [this, start, bytes = *data] { return writeRam(start, bytes); };
    const ConfigData written = co_await runPackTask(std::move(write), step.context);
    step();
    if (written.status != TransferStatus::success)
        throw failure("ramWrite.transfer", "Configuration download failed.");

    // The BMS restarts after the write: its board type is read anew by the next poll.
    const int restarted = co_await _awaitBoardType(step);
    step();
    if (restarted != board)
        throw failure("CONNECTION_CHANGED", "The connected board changed after configuration download.");
    _require(AppFeature::configRead);
    auto read = [this, start, length = qint64(data->size())] { return readRam(start, length); };
    const ConfigData readBack = co_await runPackTask(std::move(read), step.context);
    step();
    if (readBack.status != TransferStatus::success || readBack.data.size() != data->size())
        throw failure("ramRead.transfer", "Incomplete configuration verification read.");
    for (std::size_t i = 0; i < data->size(); ++i)
        if (qint64(readBack.data[i]) != (*data)[i])
            throw failure("CONFIG_VERIFY_FAILED", "Configuration readback does not match the downloaded data.");
    co_return Json{{"boardType", board}, {"byteCount", data->size()}, {"verified", true}};
}

QCoro::Task<Json> PackDeviceOperations::_readConfiguration(Json, Step step)
{
    _require(AppFeature::configRead);
    const int board = co_await _awaitBoardType(step);
    const BmsConfig map = co_await _loadMap(board, step.context);
    step();
    _require(AppFeature::configRead);
    if (boardType() != board || map.memeryType != board)
        throw failure("CONNECTION_CHANGED", "The connected board changed.");
    if (!validMap(map))
        throw failure("CONFIG_NOT_READY", "Invalid configuration map.");
    auto read = [this, start = qint64(map.startAddress), length = qint64(map.configByteCount)] {
        return readRam(start, length);
    };
    const ConfigData readBack = co_await runPackTask(std::move(read), step.context);
    step();
    if (readBack.status != TransferStatus::success || readBack.data.size() != std::size_t(map.configByteCount))
        throw failure("ramRead.transfer", "Incomplete configuration read.");
    co_return Json{{"boardType", board}, {"data", packByteList(readBack.data)}};
}

QCoro::Task<Json> PackDeviceOperations::_readProductionInfo(Json params, Step step)
{
    QStringList fields = productionFieldList(params);
    std::optional<qint64> featureWord;
    if (present(params, "features")) {
        featureWord = packIntParameter(params, "features", 0, 4294967295LL);
        _require(AppFeature::configWrite);
        if (!fields.contains(QStringLiteral("features")))
            fields.append(QStringLiteral("features"));
    }

    Json values = Json::object();
    Json errors = Json::object();
    // Both identity fields share one task of this request.
    bool identityStarted = false;
    std::optional<IotIdentity> identity;
    std::exception_ptr identityError;
    for (const QString& field : fields) {
        step();
        const bool writing = field == QLatin1String("features") && featureWord;
        if (writing && !allows(AppFeature::configWrite))
            throw failure("PERMISSION_DENIED", "config.write permission is required.");
        Json value;
        std::exception_ptr error;
        try {
            if (field == QLatin1String("iot")) {
                auto start = [this] { return readIotStatus(); };
                const IotStatus status = co_await runPackTask(std::move(start), step.context);
                value = status.toJson();
            } else if (field == QLatin1String("gps")) {
                auto start = [this] { return readGpsSatellites(); };
                value = co_await runPackTask(std::move(start), step.context);
            } else if (field.startsWith(QLatin1String("custom_"))) {
                auto start = [this, index = field.mid(7).toLongLong()] { return readCustomFunction(index); };
                value = co_await runPackTask(std::move(start), step.context);
            } else if (field.startsWith(QLatin1String("iot_"))) {
                if (!identityStarted) {
                    identityStarted = true;
                    try {
                        auto start = [this] { return readIotIdentity(); };
                        identity = co_await runPackTask(std::move(start), step.context);
                    } catch (...) {
                        identityError = std::current_exception();
                    }
                }
                if (identityError)
                    std::rethrow_exception(identityError);
                value = toStd(field == QLatin1String("iot_product") ? identity->product : identity->deviceId);
            } else if (writing) {
                auto start = [this, word = *featureWord] { return writeFeatures(word); };
                value = co_await runPackTask(std::move(start), step.context);
            } else {
                auto start = [this] { return readFeatures(); };
                value = co_await runPackTask(std::move(start), step.context);
            }
        } catch (...) {
            error = std::current_exception();
        }
        step();
        if (!error) {
            values[toStd(field)] = std::move(value);
            continue;
        }
        QString code = QStringLiteral("production.read");
        try {
            std::rethrow_exception(error);
        } catch (const PackHostException& failed) {
            if (endsTheRequest(failed.code()))
                throw;
            code = failed.code();
        } catch (...) {
        }
        const QString message = writing ? QStringLiteral("Failed to write or verify features.")
                                        : QStringLiteral("Failed to read ") + field + QStringLiteral(".");
        errors[toStd(field)] = Json{{"code", toStd(code)}, {"message", toStd(message)}};
    }
    co_return Json{{"values", std::move(values)}, {"errors", std::move(errors)}};
}
