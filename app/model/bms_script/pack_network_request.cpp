/*
 * Runs one HTTP request for a page under the connection consent. The request gets its own
 * cancellable context, which both the ending session and a consent withdrawal cancel, and a shared
 * flag records which withdrawal case to report.
 */
#include "model/bms_script/pack_network_request.h"

#include <memory>

#include <QObject>
#include <QScopeGuard>

#include "model/bms_script/pack_host_exception.h"
#include "model/bms_script/pack_host_gates.h"
#include "model/bms_script/pack_http_api.h"
#include "privacy/privacy_preferences.h"

QCoro::Task<Json> runPackNetworkRequest(PackHttpApi& http, const PrivacyPreferences& preferences,
                                        const PackHostGates& gates, Json params, PackRequestContext session)
{
    gates.requireConsent();
    PackRequestContext network(session.sessionId());
    auto unlink = session.onCancel([network]() mutable { network.cancel(); });
    // Connecting copies the lambda, so the flag is shared: the copy run by the signal and the one
    // called directly below set the same bool that the catch block reads.
    auto withdrawn = std::make_shared<bool>(false);
    auto watch = [&preferences, network, withdrawn]() mutable {
        if (preferences.deviceUseAllowed())
            return;
        *withdrawn = true;
        network.cancel();
    };
    QObject watching;
    QObject::connect(&preferences, &PrivacyPreferences::changed, &watching, watch);
    const auto cleanUp = qScopeGuard([&] {
        QObject::disconnect(&preferences, nullptr, &watching, nullptr);
        unlink();
    });
    watch();

    try {
        Json answer = co_await http.request(std::move(params), network);
        // Consent is asked for again after the wait, so an answer that arrives once it is gone is
        // not handed on.
        gates.requireConsent();
        co_return answer;
    } catch (const PackHostException&) {
        // With the flag set, the cancellation's own error gives way to CONSENT_REQUIRED; otherwise
        // the original exception goes on unchanged.
        if (!*withdrawn)
            throw;
    }
    throw PackHostException(QStringLiteral("CONSENT_REQUIRED"), QStringLiteral("Connection consent was withdrawn."));
}
