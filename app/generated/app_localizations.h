#pragma once
// The two languages of the user interface. Every text is written as an English/Chinese
// pair at its point of use: tr2("Error", "错误") picks by the active localisation.
#include <QLocale>
#include <QString>
#include <QStringList>

class QWidget;

class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    virtual QString localeName() const { return QStringLiteral("en"); }
    virtual bool isChinese() const { return false; }
    QString pick(const char* english, const char* chinese) const
    {
        return QString::fromUtf8(isChinese() ? chinese : english);
    }
    // The one text the catalogue carries itself: where to enable a missing permission.
    virtual QString permissionSettingsGuide(const QString& permission) const
    {
        return QStringLiteral("Please enable ") + permission + QStringLiteral(" in Settings to ensure the app works properly");
    }

    // The catalogue of a view's context: the active one (one language per process).
    static const AppLocalizations& of(const QWidget* context);

    // The active localisation: Chinese for a Chinese locale, English for every other.
    static const AppLocalizations& current();
    // Follows the system language unless set; "zh" selects Chinese, anything else English.
    static void setActiveLanguage(const QString& languageCode);
    static void followSystemLanguage();
    // Chinese for any Chinese locale (zh, zh_CN, zh_TW, ...), English otherwise.
    static QString resolveLanguage(const QLocale& locale);
    // The first of the preferred languages (BCP 47 names, most wanted first) that is
    // English or Chinese decides; none of them gives English.
    static QString resolveLanguage(const QStringList& preferredLanguages);
};

class AppLocalizationsEn final : public AppLocalizations {};

class AppLocalizationsZh final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("zh"); }
    bool isChinese() const override { return true; }
    QString permissionSettingsGuide(const QString& permission) const override
    {
        return QStringLiteral("请在设置中开启") + permission + QStringLiteral("权限以确保应用正常工作");
    }
};

inline QString tr2(const char* english, const char* chinese)
{
    return AppLocalizations::current().pick(english, chinese);
}
