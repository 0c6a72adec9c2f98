#pragma once
// The two languages of the user interface. Every text is written as an English/Chinese
// pair at its point of use: tr2("Error", "错误") picks by the active localisation.
#include <QLocale>
#include <QString>

class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    virtual QString localeName() const { return QStringLiteral("en"); }
    virtual bool isChinese() const { return false; }
    QString pick(const char* english, const char* chinese) const
    {
        return QString::fromUtf8(isChinese() ? chinese : english);
    }

    // The active localisation: Chinese for a Chinese locale, English for every other.
    static const AppLocalizations& current();
    // Follows the system language unless set; "zh" selects Chinese, anything else English.
    static void setActiveLanguage(const QString& languageCode);
    static void followSystemLanguage();
    // Chinese for any Chinese locale (zh, zh_CN, zh_TW, ...), English otherwise.
    static QString resolveLanguage(const QLocale& locale);
};

class AppLocalizationsZh final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("zh"); }
    bool isChinese() const override { return true; }
};

inline QString tr2(const char* english, const char* chinese)
{
    return AppLocalizations::current().pick(english, chinese);
}
