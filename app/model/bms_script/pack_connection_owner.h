#pragma once
// Who made the last change of the device connection: a pack session, or nobody (the user
// through the device panel). The claim counter lets a reader tell whether anybody changed
// the connection between two looks.
#include <cstdint>
#include <optional>

#include <QString>

class PackConnectionOwner {
public:
    const std::optional<QString>& packSessionId() const { return _packSessionId; }
    std::int64_t generation() const { return _generation; }

    // Raises the claim counter, then records the session (none: the user's change).
    void claim(const std::optional<QString>& sessionId);
    // Clears the session when it is the given one; the counter stays.
    void release(const QString& sessionId);

private:
    std::optional<QString> _packSessionId;
    std::int64_t _generation = 0;
};
