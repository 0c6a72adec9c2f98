#pragma once
// The production operations of a pack page: time calibration, factory reset, configuration
// download and read, and the production information reads. Each one runs under its own
// operation context with a time limit; the exclusive ones hold the production lock, and
// the page can stop its session's operations. Every BMS access is a device task through
// the device model under a "pack." operation name. The device operations, the permission
// test and the map loader are the fields below, bound to the real collaborators by the
// constructor; nothing else reaches them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>
#include <qcoro/qcorotask.h>

#include "appwrite/app_feature.h"
#include "core/json.h"
#include "model/bms_model/bms_config.h"
#include "model/bms_model/config_data.h"
#include "model/bms_model/iot_identity.h"
#include "model/bms_model/iot_status.h"
#include "model/bms_model/task/task_handle.h"
#include "model/bms_model/task/task_update.h"
#include "model/bms_script/pack_request_context.h"

class BmsModel;
class ConfigLimitFileModel;
class UserPermissions;

class PackDeviceOperations {
public:
    // The identity check of one request; throws PackHostException.
    using Check = std::function<void()>;

    PackDeviceOperations(BmsModel& model, const UserPermissions& permissions, ConfigLimitFileModel& maps);
    // Stops the operations that still run.
    ~PackDeviceOperations();
    PackDeviceOperations(const PackDeviceOperations&) = delete;
    PackDeviceOperations& operator=(const PackDeviceOperations&) = delete;

    static bool handles(const QString& method);

    // One production method under the given context. Throws PackHostException.
    QCoro::Task<Json> request(QString method, Json params, PackRequestContext context, Check check);
    // Stops the running operations of the session; how many it stopped.
    int cancel(const QString& sessionId);

    bool productionBusy() const { return _production->busy; }

    std::function<bool(AppFeature)> allows;
    std::function<std::optional<int>()> boardType;
    std::function<QCoro::Task<BmsConfig>(int boardType)> loadConfigMap;
    std::function<TaskHandle<QDateTime, NoProgress>(QDateTime)> calibrateTime;
    std::function<TaskHandle<bool, NoProgress>()> factoryReset;
    std::function<TaskHandle<ConfigData, ConfigData>(qint64 start, qint64 length)> readRam;
    std::function<TaskHandle<ConfigData, ConfigData>(qint64 start, std::vector<qint64> bytes)> writeRam;
    std::function<TaskHandle<IotStatus, NoProgress>()> readIotStatus;
    std::function<TaskHandle<int, NoProgress>()> readGpsSatellites;
    std::function<TaskHandle<qint64, NoProgress>(qint64 index)> readCustomFunction;
    std::function<TaskHandle<IotIdentity, NoProgress>()> readIotIdentity;
    std::function<TaskHandle<qint64, NoProgress>()> readFeatures;
    std::function<TaskHandle<qint64, NoProgress>(qint64 value)> writeFeatures;

private:
    // The step check of an operation: its context, then the request's identity check.
    struct Step {
        PackRequestContext context;
        Check check;
        void operator()() const;
    };

    using Handler = QCoro::Task<Json> (PackDeviceOperations::*)(Json params, Step step);
    enum class Lock;
    struct Route;
    static const Route* _route(const QString& method);

    QCoro::Task<Json> _run(Handler handle, Json params, PackRequestContext context, Check check, quint64 id);
    // --- the handlers of the routing table ---------------------------------------------
    QCoro::Task<Json> _calibrateTime(Json params, Step step);
    QCoro::Task<Json> _factoryReset(Json params, Step step);
    QCoro::Task<Json> _downloadConfiguration(Json params, Step step);
    QCoro::Task<Json> _readConfiguration(Json params, Step step);
    QCoro::Task<Json> _readProductionInfo(Json params, Step step);
    // The connected board's configuration map; "CONFIG_NOT_READY" when it cannot be loaded.
    QCoro::Task<BmsConfig> _loadMap(int board, PackRequestContext context);
    // Waits in 100 ms steps until the connected board type is known.
    QCoro::Task<int> _awaitBoardType(Step step);
    void _require(AppFeature feature) const;

    // Shared with the requests that run, which may end after this object.
    struct Production {
        bool busy = false; // an exclusive operation runs
        // The contexts of the operations that run now, by operation number.
        std::map<quint64, PackRequestContext> active;
        quint64 nextOperation = 1;
    };
    std::shared_ptr<Production> _production = std::make_shared<Production>();
};
