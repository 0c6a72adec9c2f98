#pragma once
// The way of a session's "network.request" into the HTTP API: under the connection
// consent, in a context of its own that ends with the session, and at once with
// "CONSENT_REQUIRED" when the consent is withdrawn while the request runs.
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "model/bms_script/pack_request_context.h"

class PackHostGates;
class PackHttpApi;
class PrivacyPreferences;

QCoro::Task<Json> runPackNetworkRequest(PackHttpApi& http, const PrivacyPreferences& preferences,
                                        const PackHostGates& gates, Json params, PackRequestContext session);
