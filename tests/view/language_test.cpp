/*
 * Checks how a list of preferred locales becomes the application's language. The tests call the
 * resolver directly, then pick the Chinese variant for Qt's own translations, then apply a
 * language and read texts back, which changes state shared by the whole process.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "generated/app_localizations.h"
#include "view/app_language.h"

TEST(LanguageResolution, FirstEnglishOrChinesePreferenceDecidesElseEnglish)
{
    struct Case {
        QStringList preferred;
        const char* language;
    };
    // Entries that are neither English nor Chinese are passed over, so {fr-FR, zh-CN, en-US} gives
    // zh although English is listed too; a list without a match, or an empty one, gives en.
    const Case cases[] = {
        {{"fr-FR"}, "en"},
        {{"fr"}, "en"},
        {{"de-DE", "ja-JP"}, "en"},
        {{}, "en"},
        {{"C"}, "en"},
        {{"en-US"}, "en"},
        {{"en-GB", "zh-CN"}, "en"},
        {{"zh"}, "zh"},
        {{"zh-CN"}, "zh"},
        {{"zh-Hans-SG"}, "zh"},
        {{"zh-TW"}, "zh"},
        {{"zh-Hant-HK"}, "zh"},
        {{"fr-FR", "zh-CN", "en-US"}, "zh"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppLocalizations::resolveLanguage(c.preferred), QString::fromLatin1(c.language))
            << c.preferred.join(QLatin1Char(',')).toStdString();
}

TEST(LanguageResolution, QtsOwnTextsFollowTheChineseScript)
{
    // zh-HK names no script, yet its region selects the traditional texts; zh-SG is found behind
    // an unrelated fr.
    EXPECT_EQ(AppLanguage::qtChineseVariant({"zh-CN"}), QStringLiteral("zh_CN"));
    EXPECT_EQ(AppLanguage::qtChineseVariant({"zh-Hant-TW"}), QStringLiteral("zh_TW"));
    EXPECT_EQ(AppLanguage::qtChineseVariant({"zh-HK"}), QStringLiteral("zh_TW"));
    EXPECT_EQ(AppLanguage::qtChineseVariant({"fr", "zh-SG"}), QStringLiteral("zh_CN"));
}

TEST(LanguageResolution, ApplyingALanguageSwitchesTextsAndQtTranslations)
{
    EXPECT_EQ(AppLanguage::apply({"zh-CN"}), QStringLiteral("zh"));
    EXPECT_EQ(tr2("Close", "关闭"), QStringLiteral("关闭"));
    EXPECT_TRUE(AppLocalizations::of(nullptr).isChinese());
    EXPECT_EQ(AppLocalizations::current().permissionSettingsGuide(QStringLiteral("蓝牙和位置权限")),
              QStringLiteral("请在设置中开启蓝牙和位置权限权限以确保应用正常工作"));
    // Qt's own standard texts come in Chinese too.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));

    // Going from Chinese back to English shows that the switch also withdraws Qt's Chinese texts.
    EXPECT_EQ(AppLanguage::apply({"fr-FR"}), QStringLiteral("en"));
    EXPECT_EQ(tr2("Close", "关闭"), QStringLiteral("Close"));
    EXPECT_EQ(AppLocalizations::current().permissionSettingsGuide(QStringLiteral("Bluetooth and Location permissions")),
              QStringLiteral("Please enable Bluetooth and Location permissions in Settings to ensure the app works properly"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    // Leaves English active for the tests that run after this one.
    AppLocalizations::setActiveLanguage(QStringLiteral("en"));
}
