#pragma once
// A cloud configuration view model on a loopback service, with the configuration screen,
// the connected device and the grant as plain values a test changes.
#include <memory>
#include <vector>

#include "fakes/grantable_permissions.h"
#include "model/bms_model/bms_config.h"
#include "model/cloud_config/cloud_config_service.h"
#include "support/loopback_cloud_config_server.h"
#include "view_model/cloud_config_view_model.h"

struct CloudConfigRig {
    static QStringList allCloudFeatures()
    {
        return {QStringLiteral("config.cloud.upload"), QStringLiteral("config.cloud.browse"),
                QStringLiteral("config.cloud.download"), QStringLiteral("config.cloud.delete")};
    }

    // Two line-edit items of two bytes, 0 to 5000.
    static BmsConfig board(int type, qint64 first)
    {
        BmsConfig c;
        c.memeryType = type;
        for (const char* name : {"a", "b"}) {
            ConfigItem i;
            i.name = QString::fromLatin1(name);
            i.byteCount = 2;
            i.configType = ConfigType::lineEdit;
            i.min = 0;
            i.max = 5000;
            i.data = c.configList.empty() ? first : 20;
            c.configList.push_back(i);
        }
        c.configByteCount = 4;
        return c;
    }

    CloudConfigRig()
    {
        permissions.grant(allCloudFeatures(), QStringLiteral("u1"));
        model = std::make_unique<CloudConfigViewModel>(CloudConfigViewModel::Dependencies{
            .applyValues = [this](const std::map<int, qint64>& values) {
                for (const auto& [i, v] : values)
                    config.configList[std::size_t(i)].data = v;
                ++applied;
            },
            .configBusy = [this] { return screenBusy || cloudLock; },
            .currentConfig = [this]() -> const BmsConfig& { return config; },
            .deviceContext = [this]() -> std::optional<BmsConfigContext> {
                if (!connected)
                    return std::nullopt;
                BmsConfigContext c;
                c.sessionId = session;
                c.model = QStringLiteral("ZW-TEST");
                c.serialNumber = QStringLiteral("ZWB-1");
                c.boardType = 3;
                c.capturedAt = Clock::instance().nowUtc().addSecs(-age);
                return c;
            },
            .setCloudBusy = [this](bool on) {
                cloudLock = on;
                lockChanges.push_back(on);
            },
            .permissions = &permissions,
            .service = std::make_unique<CloudConfigService>(CloudConfigService::Dependencies{
                .baseUrl = server.baseUrl(),
                .jwt = [this]() -> QCoro::Task<QString> { co_return QStringLiteral("jwt-for-") + jwtUser; },
                .http = nullptr,
                .requestLimit = CloudConfigService::kRequestLimit}),
        });
    }

    // An entry of the connected model uploaded by u1.
    QString putStored(const QByteArray& xml, Json extra = Json::object())
    {
        extra["uploader"] = {{"userId", "u1"}, {"name", "Ann"}};
        return server.putEntry(std::move(extra), xml);
    }

    LoopbackCloudConfigServer server;
    GrantablePermissions permissions;
    BmsConfig config = board(3, 100);
    bool connected = true;
    QString session = QStringLiteral("1:0");
    int age = 0;  // seconds since the device context was captured
    bool screenBusy = false;
    bool cloudLock = false;
    std::vector<bool> lockChanges;
    int applied = 0;
    QString jwtUser = QStringLiteral("u1");
    std::unique_ptr<CloudConfigViewModel> model;
};
