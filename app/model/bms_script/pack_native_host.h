#pragma once
// The native side of the pack host interface: answers every host request of a pack page
// that is not about run records, behind the gates that keep a pack from doing more than
// the user allowed. One host serves the sessions of the process in turn.
#include "model/bms_script/pack_host_api.h"
#include "model/bms_script/pack_http_api.h"

class PrivacyPreferences;

class PackNativeHost final : public PackHostApi {
public:
    explicit PackNativeHost(PrivacyPreferences& preferences);
    PackNativeHost(const PackNativeHost&) = delete;
    PackNativeHost& operator=(const PackNativeHost&) = delete;

    QCoro::Task<Json> request(QString method, Json params, PackRequestContext context) override;
    // Gives up whatever the host still holds for a session.
    void dispose();

private:
    // The connection consent: preferences loaded and the upload consent given.
    void _requireConsent() const;
    // One HTTP request, ended at once when the consent is withdrawn while it runs.
    QCoro::Task<Json> _networkRequest(Json params, PackRequestContext session);

    PrivacyPreferences& _preferences;
    PackHttpApi _httpApi;
};
