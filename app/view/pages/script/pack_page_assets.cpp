/*
 * Reads the page's files from the application's assets and completes the host page by replacing
 * marker comments in its text. hostHtml gives the page without its font marker, and withTheme puts
 * the theme rules into the text it is handed. The font faces are built apart from both, with the
 * font files embedded as data URLs.
 */
#include "view/pages/script/pack_page_assets.h"

#include <stdexcept>

#include <QFile>

#include "tools/app_assets.h"

namespace {
QString readPageAsset(const QString& relative)
{
    QFile file(AppAssets::path(relative));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Unable to load the asset " + relative.toStdString() + ".");
    return QString::fromUtf8(file.readAll());
}

// Works on its own copy: without the marker the text comes back unchanged, and later repeats of
// the marker stay.
QString replaceFirst(QString text, const QString& marker, const QString& with)
{
    const qsizetype at = text.indexOf(marker);
    if (at >= 0)
        text.replace(at, marker.size(), with);
    return text;
}

// One face; the TrueType file when there is one, else the WOFF2 file the build fetched.
QString fontFace(int weight, const QString& name)
{
    struct Kind {
        const char* extension;
        const char* mime;
        const char* format;
    };
    // The order is the preference: the first file that opens is used and the other is not read.
    for (const Kind& kind : {Kind{".ttf", "font/ttf", "truetype"}, Kind{".woff2", "font/woff2", "woff2"}}) {
        QFile file(AppAssets::path(QStringLiteral("fonts/IBMPlexSans-") + name + QLatin1String(kind.extension)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // arg(weight) fills %1, the lowest marker; the three-string call then fills %2 to %4 in a
        // single pass.
        return QStringLiteral("@font-face { font-family: \"IBMPlexSans\"; font-style: normal; font-weight: %1;"
                              " font-display: swap; src: url(data:%2;base64,%3) format(\"%4\"); }")
            .arg(weight)
            .arg(QLatin1String(kind.mime), QString::fromLatin1(file.readAll().toBase64()), QLatin1String(kind.format));
    }
    return {};
}
} // namespace

const QString& PackPageAssets::fontStyles()
{
    // Runs at the first call only, so font files changed later are not seen until the process
    // restarts. A missing face still leaves its empty line in the joined text.
    static const QString styles = [] {
        QStringList faces;
        faces << fontFace(400, QStringLiteral("Regular")) << fontFace(500, QStringLiteral("Medium"))
              << fontFace(600, QStringLiteral("SemiBold")) << fontFace(700, QStringLiteral("Bold"));
        return faces.join(QLatin1Char('\n'));
    }();
    return styles;
}

QString PackPageAssets::hostHtml()
{
    return replaceFirst(readPageAsset(QStringLiteral("pack_script/host.html")), QStringLiteral("/* BMS_HOST_FONTS */"),
                        QString());
}

QString PackPageAssets::sdkSource() { return readPageAsset(QStringLiteral("pack_script/sdk.js")); }

QString PackPageAssets::withTheme(const QString& hostHtml, const Json& theme)
{
    // A missing or non-string value becomes empty text where get would throw, leaving its
    // declaration without a value. With brightness "dark" the rules begin ":root { color-scheme:
    // dark;".
    auto value = [](const Json& v) { return v.is_string() ? fromStd(v.get<std::string>()) : QString(); };
    const QString rules = QStringLiteral(":root { color-scheme: ") + value(theme.value("brightness", Json()))
                          + QStringLiteral("; --bms-host-background: ")
                          + value(theme.value("scaffoldBackgroundColor", Json()))
                          + QStringLiteral("; --bms-host-foreground: ")
                          + value(theme.value("colorScheme", Json::object()).value("onSurface", Json()))
                          + QStringLiteral("; }");
    return replaceFirst(hostHtml, QStringLiteral("/* BMS_HOST_THEME */"), rules);
}
