/*
 * Gives one request a cancel context under the session's id and hands it to the device operations.
 * The session's cancel callback and the consent signal both cancel this inner context, so
 * withdrawn consent stops the one operation and leaves the session context itself uncancelled.
 */
#include "model/bms_script/pack_production_request.h"

#include <QObject>

#include "model/bms_script/pack_device_operations.h"
#include "privacy/privacy_preferences.h"

QCoro::Task<Json> runPackProductionRequest(PackDeviceOperations& operations, const PrivacyPreferences& preferences,
                                           QString method, Json params, PackRequestContext session,
                                           std::function<void()> check)
{
    PackRequestContext production(session.sessionId());
    PackRequestContext::Callback endWithSession = [production] { production.cancel(); };
    struct Unlink {
        PackRequestContext::Remover remover;
        ~Unlink() { remover(); }
    } unlink{session.onCancel(std::move(endWithSession))};
    // The watch ends with this frame.
    QObject watch;
    // The signal may stand for another preference, so the consent is read again before cancelling.
    QObject::connect(&preferences, &PrivacyPreferences::changed, &watch, [&preferences, production] {
        if (!preferences.deviceUseAllowed())
            production.cancel(PackHostException(QStringLiteral("CONSENT_REQUIRED"),
                                                QStringLiteral("Connection consent was withdrawn.")));
    });
    // Awaited here, not handed on as a task: the callback and the watch must live until the
    // operation ends.
    co_return co_await operations.request(std::move(method), std::move(params), production, std::move(check));
}
