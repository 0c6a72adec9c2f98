/*
 * Turns a list of preferred locale names into the active text language, the default QLocale and,
 * for Chinese, an installed Qt translator. The two file-level variables remember the Qt
 * translation in use, so a call that arrives at the same one returns before touching the
 * translator. They have no lock, so calls must not overlap.
 */
#include "view/app_language.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "generated/app_localizations.h"

namespace {
QTranslator* g_qtTranslator = nullptr;
QString g_qtTranslation;
} // namespace

QString AppLanguage::qtChineseVariant(const QStringList& preferredLanguages)
{
    // The first Chinese entry decides and later ones are not looked at: for "en_US", "zh_HK",
    // "zh_CN" the English one is skipped and zh_HK gives "zh_TW".
    for (const QString& name : preferredLanguages) {
        const QLocale locale(name);
        if (locale.language() != QLocale::Chinese)
            continue;
        const bool traditional = locale.script() == QLocale::TraditionalChineseScript ||
                                 locale.territory() == QLocale::Taiwan || locale.territory() == QLocale::HongKong ||
                                 locale.territory() == QLocale::Macao;
        return traditional ? QStringLiteral("zh_TW") : QStringLiteral("zh_CN");
    }
    return QStringLiteral("zh_CN");
}

QString AppLanguage::apply() { return apply(QLocale::system().uiLanguages()); }

QString AppLanguage::apply(const QStringList& preferredLanguages)
{
    const QString language = AppLocalizations::resolveLanguage(preferredLanguages);
    AppLocalizations::setActiveLanguage(language);
    const bool chinese = language == QLatin1String("zh");
    const QString qtTranslation = chinese ? qtChineseVariant(preferredLanguages) : QString();
    QLocale::setDefault(chinese ? QLocale(qtTranslation) : QLocale(QLocale::English, QLocale::UnitedStates));

    if (qtTranslation == g_qtTranslation)
        return language;
    g_qtTranslation = qtTranslation;
    // A change from zh_CN to zh_TW, or away from Chinese, takes the old translator out before
    // another is loaded, so two variants are never installed together.
    if (g_qtTranslator) {
        QCoreApplication::removeTranslator(g_qtTranslator);
        delete g_qtTranslator;
        g_qtTranslator = nullptr;
    }
    if (chinese && QCoreApplication::instance()) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (translator->load(QStringLiteral("qtbase_") + qtTranslation, folder)) {
            QCoreApplication::installTranslator(translator);
            g_qtTranslator = translator;
        } else {
            qWarning().noquote() << "Qt translation not found:" << qtTranslation << "in" << folder;
            delete translator;
        }
    }
    return language;
}
