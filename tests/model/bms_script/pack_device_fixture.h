#pragma once
// A simulated BMS connected on "COM" through the device panel model, a pack session's
// context, the identity check the pack host hands to every request (consent, connected,
// the same device-model session and device), and a grant of every feature.
#include <memory>

#include "appwrite/cached_access.h"
#include "appwrite/preferences_access_cache.h"
#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_request_context.h"
#include "support/sync_await.h"
#include "view_model/menu_fixture.h"

class PackDeviceFixture : public MenuFixture {
protected:
    PackDeviceFixture()
    {
        QStringList everything;
        for (AppFeature feature : allAppFeatures())
            everything << featureId(feature);
        grant(everything);
        selectAndConnect(MenuViewModel::kCom, QStringLiteral("ttyUSB0"));
        EXPECT_TRUE(vc.clock.advanceUntil([&] { return bms.latestDynamicData() && bms.currentBatteryInfo(); }));
    }

    void grant(const QStringList& features)
    {
        permissions.reset();
        const CachedAccess access(std::nullopt, features, {QStringLiteral("ZWB")}, Clock::instance().nowUtc());
        const Json document{{"version", 1}, {"signedOut", false}, {"snapshot", access.toJson()}};
        store.values[QString::fromLatin1(PreferencesAccessCache::kKey)] = fromStd(document.dump());
        run(permissions.restoreCache());
    }

    // The host's identity check of a request that starts now.
    std::function<void()> identityCheck()
    {
        const int session = bms.session();
        const auto device = menu.activeDevice();
        const std::optional<QString> deviceId = device ? device->id : std::nullopt;
        return [this, session, deviceId] {
            if (!prefs.deviceUseAllowed())
                throw PackHostException(QStringLiteral("CONSENT_REQUIRED"), QStringLiteral("consent"));
            if (!menu.hasConnectedDevice() || !bms.isRunning())
                throw PackHostException(QStringLiteral("NOT_CONNECTED"),
                                        QStringLiteral("Connect a BMS before reading data."));
            if (bms.session() != session || menu.activeDevice()->id != deviceId)
                throw PackHostException(QStringLiteral("CONNECTION_CHANGED"),
                                        QStringLiteral("The BMS connection changed during this request."));
        };
    }

    // A request started now that the test lets run while it acts.
    template<typename T>
    struct Pending {
        test_detail::Outcome<T> outcome;
        QCoro::Task<void> capture;
        bool done() const { return outcome.done; }
    };
    template<typename T>
    std::unique_ptr<Pending<T>> start(QCoro::Task<T> task)
    {
        auto pending = std::make_unique<Pending<T>>();
        pending->capture = test_detail::capture(std::move(task), &pending->outcome);
        return pending;
    }
    template<typename T>
    bool finish(const Pending<T>& pending, Millis limit = Millis(60000))
    {
        return vc.clock.advanceUntil([&] { return pending.done(); }, limit);
    }

    // "CODE: message" of a failed request, or "" when it succeeded.
    template<typename T>
    static std::string failureOf(const Pending<T>& pending)
    {
        if (!pending.outcome.error)
            return {};
        try {
            std::rethrow_exception(pending.outcome.error);
        } catch (const std::exception& error) {
            return error.what();
        }
    }
    template<typename T>
    std::string failureOf(QCoro::Task<T> task)
    {
        auto pending = start(std::move(task));
        if (!finish(*pending))
            return "(still running)";
        return failureOf(*pending);
    }

    int requestsOf(std::uint8_t code) const
    {
        int count = 0;
        for (const SimRequest& request : sim.requests())
            count += request.code == code ? 1 : 0;
        return count;
    }

    PackRequestContext session{QStringLiteral("pack-1")};
};
