/*
 * Builds the top-level window and switches its look when the theme changes. The constructor
 * applies the current theme without a fade, then puts the home widget inside a content area with
 * the progress overlay beside it. Later changes come in through the provider's signal to
 * applyTheme, which fades out a picture of the old look.
 */
#include "view/my_app.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "tools/window_ctrl.h"
#include "view/app_with_providers.h"
#include "view/pages/frame_placeholder_page.h"
#include "view/theme_provider.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/global_progress.h"

MyApp::MyApp(AppWithProviders& providers, HomeFactory home, QWidget* parent)
    : QWidget(parent), _providers(providers), _themeProvider(providers.read<ThemeProvider>())
{
    setObjectName(QStringLiteral("myApp"));
    setWindowTitle(kTitle);
    setAutoFillBackground(true);
    setGeometry(10, 10, 1280, 900);
    applyTheme(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _content = new QWidget(this);
    _content->setObjectName(QStringLiteral("appContent"));
    auto* contentLayout = new QVBoxLayout(_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_content);
    new AppSnackBarHost(_content);
    _home = home ? home(_content) : new FramePlaceholderPage(_content);
    contentLayout->addWidget(_home);
    // A child of the frame, not of the content area, and created last, so it stacks above the
    // page.
    _progress = new GlobalProgress(this);

    connect(&_themeProvider, &ThemeProvider::changed, this, [this] { applyTheme(true); });
}

MyApp::~MyApp()
{
    // Another window may have been registered since; its entry must stay.
    if (WindowCtrl::mainWindow() == this)
        WindowCtrl::setMainWindow(nullptr);
}

void MyApp::applyTheme(bool animated)
{
    // Themes are compared by address, so a change signal that leads to the same theme object
    // starts no fade.
    const AppThemeData& target = AppTheme::forMode(_themeProvider.themeMode());
    if (_applied == &target)
        return;
    _applied = &target;
    // The change fades: the old look lies on top and vanishes over 200 ms.
    if (animated && isVisible() && !size().isEmpty()) {
        // Must go before grab(): a second change 50 ms into the 200 ms fade would otherwise
        // capture the old picture at 0.75 opacity. Its effect and animation are its children and
        // go with it.
        delete _fade.data();
        auto* snapshot = new QLabel(this);
        snapshot->setObjectName(QStringLiteral("themeChangeFade"));
        snapshot->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Taken before AppTheme::apply below, while the widgets still have the old look. The new
        // label is not in the picture because it is still hidden.
        snapshot->setPixmap(grab());
        snapshot->setGeometry(rect());
        auto* effect = new QGraphicsOpacityEffect(snapshot);
        snapshot->setGraphicsEffect(effect);
        snapshot->show();
        snapshot->raise();
        auto* fade = new QPropertyAnimation(effect, "opacity", snapshot);
        fade->setDuration(kThemeChangeMs);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        // Deleting the label clears the QPointer, which turns isThemeAnimating() false again.
        connect(fade, &QPropertyAnimation::finished, snapshot, &QObject::deleteLater);
        fade->start();
        _fade = snapshot;
    }
    AppTheme::apply(target);
}

void MyApp::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The label is in no layout, so it has to follow the window size by hand.
    if (_fade)
        _fade->setGeometry(rect());
}
