/*
 * Keeps one JSON document as text under a fixed key of the preference store.
 */
#include "appwrite/preferences_access_cache.h"

#include <stdexcept>

#include "core/key_value_store.h"
#include "core/state_error.h"

std::optional<Json> PreferencesAccessCache::read() const
{
    const auto text = KeyValueStore::instance().getString(QString::fromLatin1(kKey));
    if (!text)
        return std::nullopt;
    // Bad text comes back marked as discarded, and the check below raises the error for it; valid
    // JSON of another kind, such as [], gives none instead.
    Json document = parseJsonOrDiscard(*text);
    if (document.is_discarded())
        throw std::runtime_error("stored user_access cache is not JSON");
    if (!document.is_object())
        return std::nullopt;
    return document;
}

void PreferencesAccessCache::write(const Json& document) const
{
    try {
        KeyValueStore::instance().setString(QString::fromLatin1(kKey), fromStd(document.dump()));
    } catch (const PreferenceStoreError&) {
        throw StateError("Could not persist user_access cache");
    }
}
