#include "model/bms_script/pack_native_host.h"

#include <memory>

#include <QScopeGuard>

#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_request_context.h"
#include "privacy/privacy_preferences.h"

namespace {
[[noreturn]] void fail(const char* code, const char* message)
{
    throw PackHostException(QString::fromLatin1(code), QString::fromLatin1(message));
}
} // namespace

PackNativeHost::PackNativeHost(PrivacyPreferences& preferences) : _preferences(preferences) {}

QCoro::Task<Json> PackNativeHost::request(QString method, Json params, PackRequestContext context)
{
    context.checkActive();
    if (method == QLatin1String("network.request"))
        co_return co_await _networkRequest(std::move(params), std::move(context));
    fail("METHOD_NOT_FOUND", "Unknown host method.");
}

void PackNativeHost::dispose() {}

void PackNativeHost::_requireConsent() const
{
    if (!_preferences.deviceUseAllowed())
        fail("CONSENT_REQUIRED", "Enable the application connection consent before using BMS interfaces.");
}

QCoro::Task<Json> PackNativeHost::_networkRequest(Json params, PackRequestContext session)
{
    _requireConsent();
    PackRequestContext network(session.sessionId());
    auto unlink = session.onCancel([network]() mutable { network.cancel(); });
    auto withdrawn = std::make_shared<bool>(false);
    auto watch = [this, network, withdrawn]() mutable {
        if (_preferences.deviceUseAllowed())
            return;
        *withdrawn = true;
        network.cancel();
    };
    QObject watching;
    QObject::connect(&_preferences, &PrivacyPreferences::changed, &watching, watch);
    const auto cleanUp = qScopeGuard([&] {
        QObject::disconnect(&_preferences, nullptr, &watching, nullptr);
        unlink();
    });
    watch();

    try {
        Json answer = co_await _httpApi.request(std::move(params), network);
        _requireConsent();
        co_return answer;
    } catch (const PackHostException&) {
        if (!*withdrawn)
            throw;
    }
    fail("CONSENT_REQUIRED", "Connection consent was withdrawn.");
}
