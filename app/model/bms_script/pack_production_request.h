#pragma once
// The way of a session's production request into the device operations: a context of its
// own that ends with the session, and with "CONSENT_REQUIRED" when the upload consent is
// withdrawn while the operation runs.
#include <functional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "model/bms_script/pack_request_context.h"

class PackDeviceOperations;
class PrivacyPreferences;

QCoro::Task<Json> runPackProductionRequest(PackDeviceOperations& operations, const PrivacyPreferences& preferences,
                                           QString method, Json params, PackRequestContext session,
                                           std::function<void()> check);
