#pragma once
// The application frame: the window with its title, the home view, the theme of the
// controller's mode (changes fade over 200 ms), the snack-bar area and the global
// progress overlay.
#include <functional>

#include <QPointer>
#include <QWidget>

#include "view/app_theme.h"

class AppWithProviders;
class GlobalProgress;
class ThemeProvider;

class MyApp : public QWidget {
    Q_OBJECT
public:
    // Builds the home view inside the frame.
    using HomeFactory = std::function<QWidget*(QWidget* parent)>;

    explicit MyApp(AppWithProviders& providers, HomeFactory home = {}, QWidget* parent = nullptr);
    ~MyApp() override;

    AppWithProviders& providers() const { return _providers; }
    QWidget* home() const { return _home; }
    QWidget* contentArea() const { return _content; }
    GlobalProgress& progress() const { return *_progress; }
    bool isThemeAnimating() const { return _fade != nullptr; }

    static constexpr int kThemeChangeMs = 200;
    static inline const QString kTitle = QStringLiteral("Quorvane");

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyTheme(bool animated);

    AppWithProviders& _providers;
    ThemeProvider& _themeProvider;
    QWidget* _content;
    QWidget* _home = nullptr;
    GlobalProgress* _progress;
    QPointer<QWidget> _fade;
    const AppThemeData* _applied = nullptr;
};
