#pragma once
// The package constant tests install as the deployment's, and a scope that installs it.
#include "core/deployment_settings.h"

inline const QString kTestPackageConstant = QStringLiteral("00112233445566778899aabbccddeeff");

class ScopedPackageKey {
public:
    explicit ScopedPackageKey(Json extra = Json::object()) : _settings(withKey(std::move(extra)))
    {
        DeploymentSettings::setInstance(&_settings);
    }
    ~ScopedPackageKey() { DeploymentSettings::setInstance(nullptr); }
    ScopedPackageKey(const ScopedPackageKey&) = delete;
    ScopedPackageKey& operator=(const ScopedPackageKey&) = delete;

private:
    static Json withKey(Json values)
    {
        values[DeploymentSettings::kFirmwarePackageKey] = kTestPackageConstant.toStdString();
        return values;
    }
    DeploymentSettings _settings;
};
