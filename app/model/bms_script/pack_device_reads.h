#pragma once
// The plain BMS reads of a pack page ("bms.readIdentity", "bms.readBatteryInfo",
// "bms.readRam", "bms.readLogs"): each one device task through the device model under a
// "pack." operation name, bounded by the request's "timeoutMs" and ended by the request's
// identity check, so no result of an earlier connection reaches the page.
#include <functional>
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "model/bms_script/pack_request_context.h"

class BmsModel;
class UserPermissions;

class PackDeviceReads {
public:
    // The identity check of one request; throws PackHostException.
    using Check = std::function<void()>;

    PackDeviceReads(BmsModel& model, const UserPermissions& permissions);

    static bool handles(const QString& method);

    // Runs after the consent and connected gates. deviceId: the device of the request's
    // connection key. Throws PackHostException.
    QCoro::Task<Json> request(QString method, Json params, PackRequestContext context, Check check,
                              std::optional<QString> deviceId);

private:
    // One read as its handler gets it.
    struct Call;
    using Handler = QCoro::Task<Json> (PackDeviceReads::*)(Call);
    struct Route;
    static const Route* _route(const QString& method);

    // --- the handlers of the routing table ---------------------------------------------
    QCoro::Task<Json> _readIdentity(Call call);
    QCoro::Task<Json> _readBatteryInfo(Call call);
    QCoro::Task<Json> _readRam(Call call);
    QCoro::Task<Json> _readLogs(Call call);
    void _require(bool allowed, const char* feature) const;

    BmsModel& _model;
    const UserPermissions& _permissions;
};
