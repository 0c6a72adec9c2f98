#include "view/pages/script/pack_web_page.h"

#include <stdexcept>

#include <QApplication>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QTimer>
#include <QWidget>

#include "tools/app_library_path.h"
#include "view/pages/script/pack_page_assets.h"

// Qt's own setter of the context that all OpenGL contexts share with (QtGui, not in its
// public headers); the application object calls it when asked to before it is made.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

Q_LOGGING_CATEGORY(lcPackWebPage, "quorvane.pack.webview")

namespace {
// Qt WebEngine expects the process's shared OpenGL context to be there as its library
// loads, even where it composes in software as ours does (PackWebEnginePage): without one
// it warns, and its first view ends the program. Composing in software, it never makes the
// context current, so the object is set here, before the library loads, and not created:
// creating it would load the GL driver, which the program does not need for its window. It
// is what the application object sets itself when asked for a shared context where OpenGL
// cannot be had.
void provideShareContext()
{
    if (QOpenGLContext::globalShareContext())
        return;
    qt_gl_set_global_share_context(new QOpenGLContext(QCoreApplication::instance()));
}

PackWebPageFactory g_factory = nullptr;
PackWebPage::Prewarm g_prewarm = PackWebPage::Prewarm::never;
PackWebPage::PrewarmState g_prewarmState = PackWebPage::PrewarmState::idle;
PackWebEngineStart g_startEngine = nullptr;
PackWebPageStylesPrepare g_prepareStyles = nullptr;

QString& webLibraryFile()
{
    static QString file = QString::fromLatin1(PackWebPage::kLibraryFile);
    return file;
}

// The steps of PackWebPage::prewarm, one per turn of the event loop.
enum class PrewarmStep { fontStyles, library, engine, pageStyles };

void prewarmStep(PrewarmStep step)
{
    if (g_prewarmState != PackWebPage::PrewarmState::running)
        return;
    // Each step holds the UI thread for a while: what waits to be drawn is drawn first.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            QCoreApplication::sendPostedEvents(top, QEvent::UpdateRequest);
    PrewarmStep next = step;
    switch (step) {
    case PrewarmStep::fontStyles:
        PackPageAssets::fontStyles();
        next = PrewarmStep::library;
        break;
    case PrewarmStep::library: {
        provideShareContext();
        QString why;
        const auto factory = AppLibraryPath::entry<PackWebPageFactory>(webLibraryFile(), kPackWebPageFactoryName, why);
        g_startEngine = AppLibraryPath::entry<PackWebEngineStart>(webLibraryFile(), kPackWebEngineStartName, why);
        g_prepareStyles =
            AppLibraryPath::entry<PackWebPageStylesPrepare>(webLibraryFile(), kPackWebPageStylesPrepareName, why);
        if (!factory || !g_startEngine || !g_prepareStyles) {
            qCInfo(lcPackWebPage).noquote() << "The web engine was not made ready ahead:" << why;
            g_prewarmState = PackWebPage::PrewarmState::failed;
            return;
        }
        g_factory = factory;
        next = PrewarmStep::engine;
        break;
    }
    case PrewarmStep::engine:
        // Again at the next turn until the engine has started.
        if (g_startEngine())
            next = PrewarmStep::pageStyles;
        break;
    case PrewarmStep::pageStyles:
        g_prepareStyles(PackPageAssets::fontStyles());
        g_prewarmState = PackWebPage::PrewarmState::ready;
        return;
    }
    QTimer::singleShot(0, QCoreApplication::instance(), [next] { prewarmStep(next); });
}
} // namespace

PackWebPage* PackWebPage::create(QWidget* parent)
{
    if (!g_factory) {
        provideShareContext();
        QString why;
        const auto factory = AppLibraryPath::entry<PackWebPageFactory>(webLibraryFile(), kPackWebPageFactoryName, why);
        if (!factory) {
            // Without its library (or the engine libraries it links) there is no web engine;
            // the page says so, and the loader's reason goes to the log.
            qCWarning(lcPackWebPage).noquote() << "The web engine could not be loaded:" << why;
            throw std::runtime_error("WEBVIEW2_MISSING");
        }
        g_factory = factory; // the library stays loaded until the process ends
    }
    return g_factory(parent);
}

bool PackWebPage::engineLoaded() { return g_factory != nullptr; }

void PackWebPage::setPrewarm(Prewarm when) { g_prewarm = when; }

PackWebPage::Prewarm PackWebPage::prewarmWhen() { return g_prewarm; }

PackWebPage::Prewarm PackWebPage::prewarmFromEnvironment(Prewarm fallback)
{
    const QString value = qEnvironmentVariable("QUORVANE_PACK_PREWARM");
    if (value == QLatin1String("never"))
        return Prewarm::never;
    if (value == QLatin1String("first-frame"))
        return Prewarm::afterFirstFrame;
    if (value == QLatin1String("scripts-page"))
        return Prewarm::withScriptsPage;
    return fallback;
}

void PackWebPage::prewarm()
{
    if (g_prewarmState != PrewarmState::idle)
        return;
    g_prewarmState = PrewarmState::running;
    QTimer::singleShot(0, QCoreApplication::instance(), [] { prewarmStep(PrewarmStep::fontStyles); });
}

PackWebPage::PrewarmState PackWebPage::prewarmState() { return g_prewarmState; }

void PackWebPage::stopPrewarm()
{
    if (g_prewarmState == PrewarmState::running)
        g_prewarmState = PrewarmState::stopped;
}

void PackWebPage::setLibraryFile(const QString& fileName)
{
    webLibraryFile() = fileName;
    g_factory = nullptr;
}
