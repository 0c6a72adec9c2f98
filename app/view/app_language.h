#pragma once
// The frame's languages: English and Chinese, chosen from the system's preferred languages;
// Qt's own dialog texts follow in Chinese from Qt's translations.
#include <QString>
#include <QStringList>

class AppLanguage {
public:
    // Activates the language for the preferred languages (the system's by default) and
    // returns its code, "en" or "zh". Made at once and kept while the language stays.
    static QString apply();
    static QString apply(const QStringList& preferredLanguages);

    // The Qt translation for Chinese texts: "zh_TW" for traditional script or a Taiwan,
    // Hong Kong or Macau locale among the preferred ones, else "zh_CN".
    static QString qtChineseVariant(const QStringList& preferredLanguages);
};
