/*
 * Builds the real application frame in-process and checks how its parts find each other, how it
 * follows a theme change and that its shared elements can be drawn. Each test creates a theme
 * provider, hands it by reference to a root, then builds the frame from that root, so the three
 * are destroyed in reverse order. Widgets reach the root, snack bar host and progress overlay by
 * lookup from a widget inside the frame. The key-value store and the current theme are
 * process-wide, so the fixture installs a temporary store before each test and resets both
 * afterwards.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>

#include "core/key_value_store.h"
#include "support/sync_await.h"
#include "view/app_with_providers.h"
#include "view/my_app.h"
#include "view/pages/frame_placeholder_page.h"
#include "view/theme_provider.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/global_progress.h"
#include "support/test_paths.h"

namespace {
class AppFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<QSettingsKeyValueStore>(dir.filePath(QStringLiteral("prefs.ini")));
        KeyValueStore::setInstance(store.get());
    }
    void TearDown() override
    {
        // The global pointer is cleared while the store still exists; the fixture's members are
        // destroyed only after TearDown.
        KeyValueStore::setInstance(nullptr);
        AppTheme::apply(AppTheme::lightTheme());
    }
    // Declared before the store, so the store is destroyed first and its folder is removed last.
    QTemporaryDir dir;
    std::unique_ptr<QSettingsKeyValueStore> store;
};
} // namespace

TEST_F(AppFrameTest, TheRootHandsOutTheOneThemeControllerAndRefusesUnknownTypes)
{
    ThemeProvider theme;
    AppWithProviders root(theme);
    EXPECT_TRUE(root.provides<ThemeProvider>());
    EXPECT_EQ(&root.read<ThemeProvider>(), &theme);
    EXPECT_EQ(&root.read<ThemeProvider>(), &theme);
    EXPECT_FALSE(root.provides<QWidget>());
    // Asking for an unregistered type throws instead of returning null; provides() is the check
    // that does not throw.
    EXPECT_THROW(root.read<QWidget>(), std::logic_error);

    MyApp frame(root);
    // Parented to the home page, so the lookup starts from a nested widget and the frame deletes
    // it.
    auto* child = new QWidget(frame.home());
    EXPECT_EQ(&AppWithProviders::of(child), &root);
}

TEST_F(AppFrameTest, TheFrameHasItsTitleHomeSnackBarAreaAndOverlay)
{
    ThemeProvider theme;
    AppWithProviders root(theme);
    MyApp frame(root);
    // Read before show(), when no window manager can have moved or resized the window yet.
    EXPECT_EQ(frame.geometry(), QRect(10, 10, 1280, 900)) << "where and how large the main window opens";
    frame.show();
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Quorvane"));
    EXPECT_NE(qobject_cast<FramePlaceholderPage*>(frame.home()), nullptr);
    EXPECT_EQ(&AppSnackBarHost::of(frame.home()), frame.contentArea()->findChild<AppSnackBarHost*>());
    EXPECT_EQ(&GlobalProgress::of(frame.home()), &frame.progress());
}

TEST_F(AppFrameTest, AThemeChangeRepaintsTheFrameWithAFade)
{
    ThemeProvider theme;
    // Starting from an explicit light mode makes the later switch to dark a real change, whatever
    // the default is.
    theme.toggleTheme(ThemeMode::light);
    AppWithProviders root(theme);
    MyApp frame(root);
    frame.show();
    EXPECT_FALSE(AppTheme::current().isDark());

    theme.toggleTheme(ThemeMode::dark);
    // The new theme and palette apply at once, before any event is processed; only the fade takes
    // time.
    EXPECT_TRUE(AppTheme::current().isDark());
    EXPECT_EQ(frame.palette().color(QPalette::Window), AppTheme::darkTheme().pageBackground);
    EXPECT_TRUE(frame.isThemeAnimating());
    // The wait ends after ten seconds at the latest, and the check after it turns a timeout into a
    // failure.
    processEventsUntil([&frame] { return !frame.isThemeAnimating(); }, QDeadlineTimer(10000));
    EXPECT_FALSE(frame.isThemeAnimating());
}

// Renders the shared elements over the frame in both themes for a look (build/artifacts/).
TEST_F(AppFrameTest, SharedElementsRenderInBothThemes)
{
    ThemeProvider theme;
    AppWithProviders root(theme);
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        theme.toggleTheme(mode);
        MyApp frame(root);
        frame.resize(1280, 800);
        frame.show();
        showAppSnackBar(frame.home(), QStringLiteral("BMS data upload: No consent; connection unavailable"),
                        AppFeedbackTone::warning);
        auto* ok = new QPushButton(QStringLiteral("Continue"));
        ok->setProperty("appButton", QStringLiteral("filled"));
        auto* cancel = new QPushButton(QStringLiteral("Cancel"));
        cancel->setProperty("appButton", QStringLiteral("text"));
        cancel->setFlat(true);
        auto* text = new AppElidedLabel(QStringLiteral(
            "Bluetooth permission is used to discover and connect to BMS devices and read battery status."));
        text->setMaxLines(6);
        auto* dialog = new AppDialog({.title = QStringLiteral("Required Permissions"),
                                      .icon = AppIcons::icon(AppGlyph::info), .content = text,
                                      .actions = {cancel, ok}, .tone = AppFeedbackTone::info, .maxWidth = 560,
                                      .closeButton = true});
        auto task = showAppDialog(frame.home(), dialog, false);
        // Lets pending layout and paint events run, so the grab shows the opened dialog.
        QApplication::processEvents();
        QImage dialogShot = frame.grab().toImage();
        // Ends the dialog before the overlay is shown, as the second picture is meant for the
        // progress alone.
        dialog->done();
        frame.progress().show(Progress{QStringLiteral("Downloading firmware"), 0.37});
        QApplication::processEvents();
        QImage progressShot = frame.grab().toImage();
        frame.progress().hide();
        const QString dir = TestPaths::build("/artifacts");
        QDir().mkpath(dir);
        // The mode is part of the file name, so the second pass does not overwrite the first one's
        // pictures.
        const QString name = ThemeProvider::themeModeText(mode);
        EXPECT_TRUE(dialogShot.save(dir + QStringLiteral("/elements_dialog_%1.png").arg(name)));
        EXPECT_TRUE(progressShot.save(dir + QStringLiteral("/elements_progress_%1.png").arg(name)));
    }
}
