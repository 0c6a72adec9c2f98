#pragma once
// The theme controller: the user's choice of the system, light or dark theme, stored
// under the preference "themeMode".
#include <QObject>
#include <QString>

enum class ThemeMode { system, light, dark };

class ThemeProvider : public QObject {
    Q_OBJECT
public:
    explicit ThemeProvider(QObject* parent = nullptr);

    ThemeMode themeMode() const { return _themeMode; }

    // Loads the stored mode and notifies; an unreadable store leaves system, silently.
    void initialize();
    // Sets the mode, stores it (a failure is only logged) and notifies, also when unchanged.
    void toggleTheme(ThemeMode mode);

    // "system", "light" or "dark"; a missing or any other text (letter case counts) gives system.
    static ThemeMode parseThemeMode(const QString* text);
    static QString themeModeText(ThemeMode mode);

    static inline const QString kPreferenceKey = QStringLiteral("themeMode");

Q_SIGNALS:
    void changed();

private:
    ThemeMode _themeMode = ThemeMode::system;
};
