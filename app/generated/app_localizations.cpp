#include "generated/app_localizations.h"

namespace {
const AppLocalizationsEn kEnglish;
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

const AppLocalizations& AppLocalizations::of(const QWidget*) { return current(); }

void AppLocalizations::followSystemLanguage()
{
    setActiveLanguage(resolveLanguage(QLocale::system().uiLanguages()));
}

QString AppLocalizations::resolveLanguage(const QLocale& locale)
{
    return locale.language() == QLocale::Chinese ? QStringLiteral("zh") : QStringLiteral("en");
}

QString AppLocalizations::resolveLanguage(const QStringList& preferredLanguages)
{
    for (const QString& name : preferredLanguages) {
        const QLocale::Language language = QLocale(name).language();
        if (language == QLocale::Chinese)
            return QStringLiteral("zh");
        if (language == QLocale::English)
            return QStringLiteral("en");
    }
    return QStringLiteral("en");
}
