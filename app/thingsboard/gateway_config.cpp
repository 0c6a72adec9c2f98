#include "thingsboard/gateway_config.h"

#include "core/deployment_settings.h"

GatewayConfig GatewayConfig::fromSettings(const DeploymentSettings& settings)
{
    GatewayConfig config;
    config.baseUrl = settings.text(DeploymentSettings::kTelemetryGatewayUrl).trimmed();
    while (config.baseUrl.endsWith(QLatin1Char('/')))
        config.baseUrl.chop(1);
    config.clientId = settings.text(DeploymentSettings::kAccessProxyClientId);
    config.clientSecret = settings.text(DeploymentSettings::kAccessProxyClientSecret);
    return config;
}
