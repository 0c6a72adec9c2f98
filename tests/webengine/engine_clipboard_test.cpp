// The engine as the program runs it, and a page of its own with none of the pack page's
// guards and every clipboard setting of the engine on: the page writes neither the system
// clipboard nor the X selection and reads neither, whether its script copies or selects
// in a click or the user selects its words with the mouse. The program's own fields still
// write both. Runs on an X server of its own, which has a selection.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>

#include <memory>

#include "support/mouse_drag.h"
#include "support/own_field_clipboard.h"
#include "support/qstring_printer.h"
#include "support/sync_await.h"
#include "view/pages/script/pack_web_page.h"

namespace {
TEST(EngineClipboardTest, APageWithoutThePackGuardsNeitherWritesNorReadsTheClipboard)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_TRUE(clipboard->supportsSelection());
    const QString before = QStringLiteral("held before");
    clipboard->setText(before, QClipboard::Clipboard);
    clipboard->setText(before, QClipboard::Selection);
    QSignalSpy changes(clipboard, &QClipboard::changed);

    // The profile outlives the page of the window.
    QWebEngineProfile profile;
    QWidget window;
    // The pack page starts the engine as the program does.
    const std::unique_ptr<PackWebPage> packPage(PackWebPage::create(&window));
    profile.settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    profile.settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, true);
    auto* page = new QWebEnginePage(&profile, &window);
    auto* view = new QWebEngineView(&window);
    view->setPage(page);
    view->resize(640, 480);
    window.resize(640, 480);
    window.show();
    QString title;
    QObject::connect(page, &QWebEnginePage::titleChanged, &window, [&](const QString& text) { title = text; });
    // The button's handler selects an input's words and copies them, its copy handler
    // writing a text of its own, then selects a paragraph and pastes, through both
    // interfaces. The title reports each outcome, and what the mouse selected.
    page->setHtml(QStringLiteral(R"(<!doctype html><body style="margin:0">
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
</script></body>)"),
                  // A loopback address is a secure context, which has the asynchronous interface.
                  QUrl(QStringLiteral("http://127.0.0.1:9/")));
    ASSERT_TRUE(processEventsUntil([&] { return title == QLatin1String("drawn"); }, QDeadlineTimer(120000)));
    QWidget* input = view->focusProxy();
    ASSERT_NE(input, nullptr);
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(320, 300));
    ASSERT_TRUE(processEventsUntil([&] { return title.contains(QLatin1String("\"pasted\"")); }, QDeadlineTimer(60000)))
        << title.toStdString();
    dragMouse(input, QPoint(2, 20), QPoint(400, 24));
    ASSERT_TRUE(processEventsUntil([&] { return title.contains(QLatin1String("\"dragged\":\"Words")); }, QDeadlineTimer(60000)))
        << title.toStdString();
    // Two round trips through the page: what its selections sent before has reached the program.
    for (int trip = 0; trip < 2; ++trip) {
        bool answered = false;
        page->runJavaScript(QStringLiteral("1"), [&](const QVariant&) { answered = true; });
        ASSERT_TRUE(processEventsUntil([&] { return answered; }, QDeadlineTimer(60000)));
    }
    EXPECT_TRUE(title.contains(QLatin1String("\"pasted\":\"\""))) << title.toStdString();
    EXPECT_TRUE(title.contains(QLatin1String("\"asyncRead\":\"asked\""))) << title.toStdString();
    EXPECT_FALSE(title.contains(before)) << title.toStdString();
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), before);
    EXPECT_EQ(clipboard->text(QClipboard::Selection), before);
    EXPECT_EQ(changes.count(), 0);

    expectOwnFieldWritesClipboardAndSelection();
}
} // namespace
