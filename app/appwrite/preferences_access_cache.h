#pragma once
// The offline copy of the grant in the preference store, under "bms.user_access_cache.v1":
// {"version": 1, "signedOut": bool, "snapshot"?: grant}. No state of its own.
#include <optional>

#include "core/json.h"

class PreferencesAccessCache {
public:
    static constexpr const char* kKey = "bms.user_access_cache.v1";

    // The stored document, or none when absent or not an object; throws for text that is
    // not JSON.
    std::optional<Json> read() const;
    // Stores the document; throws StateError "Could not persist user_access cache" when
    // the store refuses.
    void write(const Json& document) const;
};
