#include "privacy/privacy_preferences.h"

PrivacyPreferences& PrivacyPreferences::instance()
{
    static PrivacyPreferences prefs;
    return prefs;
}
