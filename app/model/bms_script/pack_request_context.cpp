/*
 * Implements a cancellation scope shared by copies of a context, together with readers for common
 * request parameters. Code that waits registers a callback with onCancel; cancel marks the scope
 * as ended and runs the callbacks, after which checkActive throws the stored error. The parameter
 * functions return a valid value or throw a host exception.
 */
#include "model/bms_script/pack_request_context.h"

#include <cmath>
#include <limits>

PackRequestContext::PackRequestContext(QString sessionId) : _state(std::make_shared<State>())
{
    _state->sessionId = std::move(sessionId);
}

const QString& PackRequestContext::sessionId() const { return _state->sessionId; }
bool PackRequestContext::active() const { return _state->active; }
const PackHostException& PackRequestContext::cancelError() const { return _state->cancelError; }

void PackRequestContext::cancel(std::optional<PackHostException> error) const
{
    if (!_state->active)
        return;
    // Set before the callbacks run, because the one registered by wait() reads this error to fail
    // its waiter.
    if (error)
        _state->cancelError = std::move(*error);
    // Cleared before the callbacks run: a nested cancel then returns at once, and a callback
    // registered meanwhile runs immediately instead of landing in a list that no one will run.
    _state->active = false;
    // Callbacks may register or remove others while this runs: work on a copy.
    auto callbacks = std::exchange(_state->callbacks, {});
    for (auto& [id, callback] : callbacks) {
        try {
            callback();
        } catch (...) {
            // Every callback must run; one that throws must not stop the others.
        }
    }
}

PackRequestContext::Remover PackRequestContext::onCancel(Callback callback) const
{
    // Here an exception from the callback reaches the caller, unlike in cancel. The remover
    // returned has nothing to undo.
    if (!_state->active) {
        callback();
        return [] {};
    }
    const quint64 id = _state->nextId++;
    _state->callbacks.emplace_back(id, std::move(callback));
    // Weak, so that a remover kept for long does not keep the scope and its callbacks alive.
    std::weak_ptr<State> weak = _state;
    return [weak, id] {
        auto state = weak.lock();
        if (!state)
            return;
        auto& list = state->callbacks;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->first == id) {
                list.erase(it);
                return;
            }
        }
    };
}

void PackRequestContext::checkActive() const
{
    if (!_state->active)
        throw _state->cancelError;
}

PackHostException packTimeoutError()
{
    return {QStringLiteral("TIMEOUT"), QStringLiteral("Host operation timed out.")};
}

namespace {

// Gives a value only for whole numbers that fit: 5 and 5.0 both yield 5, while 5.5, "5" and true
// yield nothing.
std::optional<qint64> jsonInteger(const Json& value)
{
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        // Page JSON may carry 5.0 for 5; a fractional part is refused.
        const double number = value.get<double>();
        // The bound lies just below 2^53, up to which a double holds whole numbers exactly, so the
        // conversion loses nothing.
        if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e15)
            return std::nullopt;
        return qint64(number);
    }
    return std::nullopt;
}

} // namespace

qint64 packIntParameter(const Json& parameters, const char* name, qint64 lowest, qint64 highest,
                        std::optional<qint64> fallback)
{
    std::optional<qint64> value;
    const Json* given = nullptr;
    if (parameters.is_object()) {
        auto it = parameters.find(name);
        if (it != parameters.end() && !it->is_null())
            given = &*it;
    }
    // A value of the wrong type does not take the fallback but fails below. The fallback has to be
    // in range as well, and without one a missing parameter is an error.
    value = given ? jsonInteger(*given) : fallback;
    if (value && *value >= lowest && *value <= highest)
        return *value;
    throw PackHostException::invalidArgument(QStringLiteral("%1 must be an integer from %2 to %3.")
                                                 .arg(QString::fromUtf8(name))
                                                 .arg(lowest)
                                                 .arg(highest));
}

std::chrono::milliseconds packTimeout(const Json& parameters, std::optional<qint64> fallbackMs)
{
    // A fallback above 30000 is refused like a given value, not cut down to the limit.
    return std::chrono::milliseconds(packIntParameter(parameters, "timeoutMs", 1, 30000, fallbackMs.value_or(15000)));
}

// Passes when no expectation is given. With "A" expected and "B" connected it throws
// CONNECTION_CHANGED; an empty, overlong or non-string value is an invalid argument.
void packCheckExpectedDevice(const Json& parameters, const QString& currentDeviceId)
{
    if (!parameters.is_object())
        return;
    auto it = parameters.find("expectedDeviceId");
    if (it == parameters.end() || it->is_null())
        return;
    if (it->is_string()) {
        const QString expected = QString::fromStdString(it->get<std::string>());
        if (!expected.isEmpty() && expected.size() <= 1024) {
            if (expected == currentDeviceId)
                return;
            throw PackHostException(QStringLiteral("CONNECTION_CHANGED"),
                                    QStringLiteral("The selected BMS changed during this test."));
        }
    }
    throw PackHostException::invalidArgument(QStringLiteral("expectedDeviceId must be a nonempty device ID."));
}
