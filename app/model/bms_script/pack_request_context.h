#pragma once
// The cancellation scope of one pack session, or of one operation inside it. Everything a
// host request starts registers a callback here, so that ending the session stops every
// wait at once. A context is a cheap handle: copies share one scope.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/async_one_shot.h"
#include "core/json.h"
#include "model/bms_script/pack_host_exception.h"

class PackRequestContext {
public:
    using Callback = std::function<void()>;
    using Remover = std::function<void()>;

    explicit PackRequestContext(QString sessionId);

    const QString& sessionId() const;
    bool active() const;
    const PackHostException& cancelError() const;

    // Ends the scope: the error (if given) replaces "SESSION_EXPIRED", then every callback
    // runs in registration order. A second cancel changes nothing.
    void cancel(std::optional<PackHostException> error = std::nullopt) const;
    // Registers a callback for the cancellation; on a cancelled context it runs at once.
    // The remover unregisters it and is harmless after the cancellation or when run twice.
    Remover onCancel(Callback callback) const;
    void checkActive() const;
    // A new scope with this one's session id (not tied to this one: see runPackTimedOperation).
    PackRequestContext child() const { return PackRequestContext(sessionId()); }

    // The task's result, or the cancellation error if the context ends first. The task is
    // not stopped by this; it stops only where it registered its own callback. A late
    // result is dropped.
    template<typename T>
    QCoro::Task<T> wait(QCoro::Task<T> task) const;

private:
    struct State {
        QString sessionId;
        bool active = true;
        PackHostException cancelError = PackHostException::sessionExpired();
        std::vector<std::pair<quint64, Callback>> callbacks; // in registration order
        quint64 nextId = 1;
    };
    std::shared_ptr<State> _state;
};

// Runs the operation with a child context under the time limit: "TIMEOUT" when the limit
// passes first (the child is cancelled), the session's error when the parent ends first.
// The operation is called with the child context, returns a QCoro::Task, and is kept alive
// until its task ends, even after a time-out.
template<typename Operation>
std::invoke_result_t<Operation&, PackRequestContext>
runPackTimedOperation(Operation operation, PackRequestContext parent, std::chrono::milliseconds limit);

// Integer parameter within [lowest, highest]; missing or null takes the default.
qint64 packIntParameter(const Json& parameters, const char* name, qint64 lowest, qint64 highest,
                        std::optional<qint64> fallback = std::nullopt);
// "timeoutMs", 1 to 30,000 ms.
std::chrono::milliseconds packTimeout(const Json& parameters,
                                      std::optional<qint64> fallbackMs = std::nullopt);
// Fails "CONNECTION_CHANGED" when "expectedDeviceId" names another device than the current one.
void packCheckExpectedDevice(const Json& parameters, const QString& currentDeviceId);

PackHostException packTimeoutError();

#include "model/bms_script/pack_request_context_impl.h"
