#pragma once
// The telemetry gateway's address and the access-proxy credentials, from the deployment
// settings. The credentials are sent in every request and never logged.
#include <QString>

#include "core/clock.h"

class DeploymentSettings;

struct GatewayConfig {
    // An https address without a trailing slash; paths are appended to it.
    QString baseUrl;
    QString clientId;
    QString clientSecret;
    // The longest wait for one answer.
    Millis timeout{20000};

    static GatewayConfig fromSettings(const DeploymentSettings& settings);
};
