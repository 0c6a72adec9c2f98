/*
 * Keeps the chosen theme mode in memory and in the key-value store, as one of three words.
 * initialize() reads the word back through parseThemeMode(), toggleTheme() writes it through
 * themeModeText(), and listeners learn of either by changed().
 */
#include "view/theme_provider.h"

#include <exception>

#include <QDebug>

#include "core/key_value_store.h"

ThemeProvider::ThemeProvider(QObject* parent) : QObject(parent) {}

ThemeMode ThemeProvider::parseThemeMode(const QString* text)
{
    if (!text)
        return ThemeMode::system;
    if (*text == QLatin1String("light"))
        return ThemeMode::light;
    if (*text == QLatin1String("dark"))
        return ThemeMode::dark;
    return ThemeMode::system;
}

QString ThemeProvider::themeModeText(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::system:
        // Shares the return below, so a value outside the enum also gives "system".
        break;
    }
    return QStringLiteral("system");
}

void ThemeProvider::initialize()
{
    try {
        const std::optional<QString> stored = KeyValueStore::instance().getString(kPreferenceKey);
        // A null pointer stands for "nothing stored" and parses to system.
        _themeMode = parseThemeMode(stored ? &*stored : nullptr);
    } catch (const std::exception&) {
        _themeMode = ThemeMode::system;
        return;
    }
    Q_EMIT changed();
}

void ThemeProvider::toggleTheme(ThemeMode mode)
{
    // Set before storing, so the choice holds for this run even when the write throws.
    _themeMode = mode;
    try {
        KeyValueStore::instance().setString(kPreferenceKey, themeModeText(mode));
    } catch (const std::exception& error) {
        qWarning().noquote() << QStringLiteral("保存主题偏好失败: ") + QString::fromUtf8(error.what());
    }
    Q_EMIT changed();
}
