#include "generated/app_localizations.h"

namespace {
const AppLocalizations kEnglish;
const AppLocalizationsZh kChinese;
const AppLocalizations* g_active = nullptr;
} // namespace

const AppLocalizations& AppLocalizations::current()
{
    if (!g_active)
        followSystemLanguage();
    return *g_active;
}

void AppLocalizations::setActiveLanguage(const QString& languageCode)
{
    g_active = languageCode == QLatin1String("zh") ? static_cast<const AppLocalizations*>(&kChinese) : &kEnglish;
}

void AppLocalizations::followSystemLanguage() { setActiveLanguage(resolveLanguage(QLocale::system())); }

QString AppLocalizations::resolveLanguage(const QLocale& locale)
{
    return locale.language() == QLocale::Chinese ? QStringLiteral("zh") : QStringLiteral("en");
}
