// The engine as the program runs it, and a page of its own with none of the pack page's
// guards and every clipboard setting of the engine on: the page writes neither the system
// clipboard nor the X selection and reads neither, whether its script copies or selects
// in a click or the user selects its words with the mouse, unless the program permits the
// engine the user's own act (as a pack view does on the user's keys, menu and middle
// button), which then reaches that clipboard and no other. The program's own fields still
// write both. The program's clipboard members are all that the engine's library imports of
// QClipboard. Runs on an X server of its own, which has a selection; on a platform without
// one the selection's part is left out.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "engine_clipboard_permit.h"
#include "support/mouse_drag.h"
#include "support/own_field_clipboard.h"
#include "support/qstring_printer.h"
#include "support/sync_await.h"
#include "view/pages/script/pack_web_page.h"

namespace {
// The members the program defines before Qt's (host/engine_clipboard_refusal.cpp), and the
// one import that touches no data.
const std::set<std::string> kHandled = {"_ZN10QClipboard11setMimeDataEP9QMimeDataNS_4ModeE", "_ZN10QClipboard5clearENS_4ModeE",
                                        "_ZNK10QClipboard8mimeDataENS_4ModeE", "_ZNK10QClipboard4textENS_4ModeE"};
const char* const kHarmless = "_ZNK10QClipboard17supportsSelectionEv";

// A page of the engine with every clipboard setting on, in a window of its own.
class EngineClipboardTest : public ::testing::Test {
protected:
    EngineClipboardTest()
    {
        profile.settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
        profile.settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, true);
        page = new QWebEnginePage(&profile, &window);
        view = new QWebEngineView(&window);
        view->setPage(page);
        view->resize(640, 480);
        window.resize(640, 480);
        QObject::connect(page, &QWebEnginePage::titleChanged, &window, [this](const QString& text) { title = text; });
    }
    ~EngineClipboardTest() override { permit(engine_clipboard::none); }

    // As a pack view does for the user's act: the program defines the permit.
    static void permit(unsigned what)
    {
        ASSERT_NE(quorvaneEngineClipboardPermit, nullptr);
        quorvaneEngineClipboardPermit(what);
    }

    void load(const QString& html)
    {
        window.show();
        // A loopback address is a secure context, which has the asynchronous interface.
        page->setHtml(html, QUrl(QStringLiteral("http://127.0.0.1:9/")));
        ASSERT_TRUE(processEventsUntil([&] { return title == QLatin1String("drawn"); }, QDeadlineTimer(120000)));
        ASSERT_NE(view->focusProxy(), nullptr);
    }
    // Two round trips through the page: what it sent before has reached the program.
    void settle()
    {
        for (int trip = 0; trip < 2; ++trip) {
            bool answered = false;
            page->runJavaScript(QStringLiteral("1"), [&](const QVariant&) { answered = true; });
            ASSERT_TRUE(processEventsUntil([&] { return answered; }, QDeadlineTimer(60000)));
        }
    }
    QString evaluate(const QString& script)
    {
        std::optional<QString> value;
        page->runJavaScript(script, [&](const QVariant& v) { value = v.toString(); });
        EXPECT_TRUE(processEventsUntil([&] { return value.has_value(); }, QDeadlineTimer(60000)));
        return value.value_or(QString());
    }

    QClipboard* clipboard = QGuiApplication::clipboard();
    // The profile outlives the page of the window.
    QWebEngineProfile profile;
    QWidget window;
    // The pack page starts the engine as the program does.
    const std::unique_ptr<PackWebPage> packPage{PackWebPage::create(&window)};
    QWebEnginePage* page = nullptr;
    QWebEngineView* view = nullptr;
    QString title;
};

TEST_F(EngineClipboardTest, APageWithoutThePackGuardsNeitherWritesNorReadsTheClipboard)
{
    const bool selection = clipboard->supportsSelection();
    const QString before = QStringLiteral("held before");
    clipboard->setText(before, QClipboard::Clipboard);
    if (selection)
        clipboard->setText(before, QClipboard::Selection);
    QSignalSpy changes(clipboard, &QClipboard::changed);
    // The button's handler selects an input's words and copies them, its copy handler
    // writing a text of its own, then selects a paragraph and pastes, through both
    // interfaces. The title reports each outcome, and what the mouse selected.
    load(QStringLiteral(R"(<!doctype html><body style="margin:0">
<p id="words" style="margin:0;font-size:32px">Words of the page to select with the mouse.</p>
<input id="field" value="words of the input"><textarea id="area"></textarea>
<button id="button" style="position:fixed;left:0;top:200px;width:100vw;height:200px">Copy</button>
<script>
var outcome = {};
function report() { document.title = JSON.stringify(outcome); }
document.addEventListener('copy', function (event) {
  event.clipboardData.setData('text/plain', 'written by the copy event');
  event.preventDefault();
});
button.addEventListener('click', function () {
  field.select();
  outcome.copied = document.execCommand('copy');
  getSelection().selectAllChildren(words);
  area.focus();
  document.execCommand('paste');
  outcome.pasted = area.value;
  report();
  // A read the engine leaves unanswered never settles.
  navigator.clipboard.readText().then(function (text) { outcome.read = text; report(); },
                                      function (error) { outcome.read = error.name; report(); });
  outcome.asyncRead = 'asked';
});
document.addEventListener('mouseup', function (event) {
  if (event.target !== button) { outcome.dragged = String(getSelection()); report(); }
});
requestAnimationFrame(function () { requestAnimationFrame(function () { document.title = 'drawn'; }); });
</script></body>)"));
    QWidget* input = view->focusProxy();
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(320, 300));
    ASSERT_TRUE(processEventsUntil([&] { return title.contains(QLatin1String("\"pasted\"")); }, QDeadlineTimer(60000)))
        << title.toStdString();
    dragMouse(input, QPoint(2, 20), QPoint(400, 24));
    ASSERT_TRUE(processEventsUntil([&] { return title.contains(QLatin1String("\"dragged\":\"Words")); }, QDeadlineTimer(60000)))
        << title.toStdString();
    settle();
    EXPECT_TRUE(title.contains(QLatin1String("\"pasted\":\"\""))) << title.toStdString();
    EXPECT_TRUE(title.contains(QLatin1String("\"asyncRead\":\"asked\""))) << title.toStdString();
    EXPECT_FALSE(title.contains(before)) << title.toStdString();
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), before);
    if (selection)
        EXPECT_EQ(clipboard->text(QClipboard::Selection), before);
    EXPECT_EQ(changes.count(), 0);

    if (selection)
        expectOwnFieldWritesClipboardAndSelection();
}

// What the program permits for the user's act reaches that clipboard only, and only until
// the permit ends: a copy permitted writes the system clipboard, one after it does not; a
// paste permitted reads it, but not the X selection.
TEST_F(EngineClipboardTest, APermittedActReachesItsClipboardAndNoOther)
{
    const bool selection = clipboard->supportsSelection();
    clipboard->setText(QStringLiteral("held before"), QClipboard::Clipboard);
    if (selection)
        clipboard->setText(QStringLiteral("the selection"), QClipboard::Selection);
    load(QStringLiteral(R"(<!doctype html><body style="margin:0">
<p id="words">Words to copy</p><textarea id="area"></textarea>
<script>
requestAnimationFrame(function () { requestAnimationFrame(function () { document.title = 'drawn'; }); });
</script></body>)"));
    // The engine acts in the page's focused frame: a click on the page gives it the focus.
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(320, 400));
    ASSERT_TRUE(processEventsUntil([&] { return evaluate(QStringLiteral("String(document.hasFocus())")) == QLatin1String("true"); },
                                   QDeadlineTimer(60000)));
    const QString selectWords = QStringLiteral("getSelection().selectAllChildren(words), 'selected'");
    evaluate(selectWords);
    permit(engine_clipboard::write);
    page->triggerAction(QWebEnginePage::Copy);
    ASSERT_TRUE(processEventsUntil([&] { return clipboard->text() == QLatin1String("Words to copy"); }, QDeadlineTimer(60000)))
        << clipboard->text().toStdString();

    // Ended: another copy writes nothing.
    permit(engine_clipboard::none);
    clipboard->setText(QStringLiteral("held before"), QClipboard::Clipboard);
    evaluate(selectWords);
    page->triggerAction(QWebEnginePage::Copy);
    settle();
    EXPECT_EQ(clipboard->text(), QStringLiteral("held before"));

    // A paste reads the system clipboard; the selection stays unread, and unwritten.
    permit(engine_clipboard::read);
    evaluate(QStringLiteral("area.focus(), 'focused'"));
    page->triggerAction(QWebEnginePage::Paste);
    ASSERT_TRUE(processEventsUntil([&] { return evaluate(QStringLiteral("area.value")) == QLatin1String("held before"); },
                                   QDeadlineTimer(60000)));
    if (selection) {
        // Middle-button paste of the selection, while only the clipboard is permitted.
        evaluate(QStringLiteral("area.value = '', area.focus(), 'emptied'"));
        const QPoint inArea(evaluate(QStringLiteral("String(area.getBoundingClientRect().left + 5)")).toInt(),
                            evaluate(QStringLiteral("String(area.getBoundingClientRect().top + 5)")).toInt());
        QTest::mouseClick(view->focusProxy(), Qt::MiddleButton, {}, inArea);
        settle();
        EXPECT_EQ(evaluate(QStringLiteral("area.value")), QString());
        EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("the selection"));
    }
}

// Every QClipboard member the engine's library imports is one the program defines before
// Qt's (and the program's definition is the one found first), or supportsSelection: a
// later Qt that calls another (setText, say) fails here rather than reaching the clipboard.
TEST(EngineClipboardImportsTest, EveryClipboardMemberTheEngineImportsIsHandled)
{
    Dl_info engine;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&QWebEngineProfile::defaultProfile), &engine), 0);
    ASSERT_NE(engine.dli_fname, nullptr);
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--undefined-only"), QString::fromLocal8Bit(engine.dli_fname)});
    ASSERT_TRUE(nm.waitForFinished(-1)) << nm.errorString().toStdString();
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    std::set<std::string> imported;
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        QByteArray name = line.trimmed().split(' ').last();
        name = name.left(name.indexOf('@') < 0 ? name.size() : name.indexOf('@'));
        if (name.startsWith("_ZN10QClipboard") || name.startsWith("_ZNK10QClipboard"))
            imported.insert(name.toStdString());
    }
    EXPECT_TRUE(imported.count(kHarmless)) << "no import of supportsSelection: was the library read?";
    void* gui = dlopen("libQt6Gui.so.6", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(gui, nullptr);
    for (const std::string& name : imported) {
        if (name == kHarmless)
            continue;
        EXPECT_TRUE(kHandled.count(name)) << name << " is imported by the engine and not handled by the program";
        void* first = dlsym(RTLD_DEFAULT, name.c_str());
        EXPECT_NE(first, nullptr) << name;
        EXPECT_NE(first, dlsym(gui, name.c_str())) << name << " binds to Qt's own definition";
    }
    dlclose(gui);
}
} // namespace
