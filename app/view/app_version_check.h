#pragma once
// Whether a published application version asks for the update prompt.
#include <QString>

#include "appwrite/version_app.h"

class AppVersionCheck {
public:
    // A published version with a text and a build number above 0 that differs from the
    // running one in either (also an older one) asks for the prompt.
    static bool requestsPrompt(const VersionApp& published, const QString& runningVersion,
                               const QString& runningBuildNumber);
    // The version text and build number of this build.
    static QString runningVersion();
    static QString runningBuildNumber();
};
