#pragma once
// The display names of the guarded features and of their groups on the access screens.
#include <QString>

#include "appwrite/app_feature.h"

class AppLocalizations;

QString accessFeatureName(const AppLocalizations& l10n, AppFeature feature);
