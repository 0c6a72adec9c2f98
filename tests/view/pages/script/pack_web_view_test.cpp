// A real pack page in Qt WebEngine, from the host page and interface script in assets/:
// the page's reports, both handlers with their replies, failures and the sandbox.
#include <algorithm>

#include <gtest/gtest.h>

#include <iostream>

#include <QClipboard>
#include <QMenu>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QWindow>
#include <QNetworkDatagram>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "core/async_one_shot.h"
#include "model/bms_script/pack_host_exception.h"
#include "support/mouse_drag.h"
#include "support/loop_watch.h"
#include "support/own_field_clipboard.h"
#include "support/x_test_input.h"
#include "support/qstring_printer.h"
#include "support/sync_await.h"
#include "support/virtual_clock.h"
#include "view/app_theme.h"
#include "view/pages/script/pack_host_environment.h"
#include "view/pages/script/pack_web_page.h"
#include "view/pages/script/pack_web_view.h"
#include "view/widgets/app_elided_label.h"

namespace {
// The session owner as far as the page sees it: one session, the pack to run, and a
// record of everything the page reported.
class RecordingOwner final : public PackPageOwner {
public:
    QString session = QStringLiteral("session-1");
    bool active = true;
    PackPageContent content;
    bool isReady = false;
    std::vector<qint64> revisions;
    std::vector<std::pair<QString, QString>> errors;
    std::vector<std::pair<QString, Json>> requests;
    // How many revisions had been reported as each request came.
    std::vector<std::size_t> revisionsBeforeRequests;
    Exporter exporter;
    bool detached = false;
    // "bms.hold" waits until this is resolved.
    AsyncOneShot<bool> release;

    QString sessionId() const override { return session; }
    bool isPackSessionActive(const QString& id) const override { return active && id == session; }
    std::optional<PackPageContent> package() const override { return content; }
    void attachExporter(const QString&, Exporter e) override { exporter = std::move(e); }
    void detachExporter(const QString&) override { detached = true; }
    void markReady(const QString&) override { isReady = true; }
    void markDirty(const QString&, qint64 revision) override { revisions.push_back(revision); }
    void reportError(const QString&, const QString& code, const QString& message) override
    {
        errors.emplace_back(code, message);
        active = false;
    }
    QCoro::Task<Json> handlePackRequest(QString, QString method, Json params) override
    {
        requests.emplace_back(method, params);
        revisionsBeforeRequests.push_back(revisions.size());
        if (method == QLatin1String("bms.readSnapshot"))
            co_return Json{{"soc", 81.5}, {"echo", params}};
        if (method == QLatin1String("bms.hold")) {
            AsyncOneShot<bool> waiting = release;
            co_await waiting.wait();
            co_return Json("released");
        }
        if (method == QLatin1String("bms.huge"))
            co_return Json(std::string(PackWebPage::kMaxMessageChars, 'x'));
        throw PackHostException(QStringLiteral("METHOD_NOT_FOUND"), QStringLiteral("Unknown method."));
    }
    PackRequestContext cameraRequestContext(const QString&) override
    {
        throw PackHostException(QStringLiteral("CAPABILITY_DENIED"), QStringLiteral("Declare camera to use host.scanCode."));
    }
};

// Collects the outcome of a list of page calls into the pack's state: each entry is the
// value or "CODE: message".
const char* kCollect = R"JS(
function outcome(promise) {
  return promise.then(function (value) { return { value: value }; },
                      function (error) { return { error: (error.code || '') + ': ' + error.message }; });
}
function raw() {
  return window.__bmsPackHandlers.callHandler.apply(null, ['packApi'].concat(Array.prototype.slice.call(arguments)))
    .then(function (reply) { if (reply.ok) return reply.value; var e = new Error(reply.error.message); e.code = reply.error.code; throw e; });
}
)JS";

class PackWebViewTest : public ::testing::Test {
protected:
    // The engine may start slower than the product's mount limit here (see waitFor); the
    // limit itself is tested in virtual time, with the product's value.
    PackWebViewTest() { PackWebView::setMountLimit(std::chrono::milliseconds(120000)); }
    ~PackWebViewTest() override { PackWebView::setMountLimit(PackWebView::kMountLimit); }

    void open(const QString& body, QStringList capabilities = {})
    {
        owner.content.source = (QString::fromUtf8(kCollect) + body).toUtf8();
        owner.content.requestedCapabilities = capabilities;
        owner.content.metadata = Json{{"displayName", "Test"}, {"stateSchemaVersion", 2}};
        owner.content.persistentConfig = Json{{"count", 3}};
        window.resize(640, 480);
        view = new PackWebView(owner, &window);
        view->resize(640, 480);
        window.show();
    }
    // Sleeps until the engine's next event (QTest::qWaitFor naps 10 ms after each pass, and
    // a page's start goes through the UI loop many times); objects let go of are deleted on the way.
    // The limit is generous: the engine starts in a good part of a minute under the sanitizers
    // on a loaded machine, and a passing wait ends as soon as its state holds.
    bool waitFor(const std::function<bool()>& done, int ms = 120000)
    {
        const auto settled = [&done] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return done();
        };
        return processEventsUntil(settled, QDeadlineTimer(ms));
    }
    PackStateSnapshot exported() { return syncAwait(owner.exporter(), std::chrono::seconds(20)); }
    // The widget that takes the page's input, once the page reported revision 2 from its
    // second frame (input reaches the page once it is on screen); none when it failed.
    QWidget* inputOnceDrawn()
    {
        if (!waitFor([&] { return std::find(owner.revisions.begin(), owner.revisions.end(), 2) != owner.revisions.end()
                                  || !owner.errors.empty(); })
            || !owner.errors.empty())
            return nullptr;
        return view->webPage()->view()->focusProxy();
    }

    RecordingOwner owner;
    QWidget window;
    PackWebView* view = nullptr;
};

TEST_F(PackWebViewTest, RunsThePackAndAnswersItsRequestsThroughBothHandlers)
{
    open(QStringLiteral(R"JS(
var state = pack.getState();
return Promise.all([
  outcome(pack.call('bms.readSnapshot', { cell: 2 })),
  outcome(pack.call('bms.unknown', {})),
  outcome(pack.call('host.getTheme', {})),
  outcome(pack.call('host.getViewport', {})),
  outcome(pack.call('host.getNothing', {})),
  outcome(pack.call('host.scanCode', {})),
  outcome(pack.call('bms.huge', {}))
]).then(function (results) {
  state.results = results;
  state.background = getComputedStyle(document.documentElement).getPropertyValue('--bms-host-background').trim();
  pack.setState(state);
});
)JS"),
         {QStringLiteral("host.ui")});
    ASSERT_TRUE(waitFor([&] { return owner.isReady; })) << (owner.errors.empty() ? "" : owner.errors[0].second.toStdString());
    EXPECT_TRUE(view->ready());
    EXPECT_EQ(owner.revisions, (std::vector<qint64>{1, 1})); // dirty, then ready with the revision

    ASSERT_EQ(owner.requests.size(), 3u); // host. methods stay with the page
    EXPECT_EQ(owner.requests[0].first, QStringLiteral("bms.readSnapshot"));
    EXPECT_EQ(owner.requests[0].second, (Json{{"cell", 2}}));

    const PackStateSnapshot snapshot = exported();
    EXPECT_EQ(snapshot.revision, 1);
    EXPECT_EQ(snapshot.stateSchemaVersion, 2);
    EXPECT_EQ(snapshot.state["count"], 3);
    const Json& results = snapshot.state["results"];
    EXPECT_EQ(results[0]["value"], (Json{{"soc", 81.5}, {"echo", {{"cell", 2}}}}));
    EXPECT_EQ(results[1]["error"], "METHOD_NOT_FOUND: Unknown method.");
    EXPECT_EQ(results[2]["value"]["brightness"], "light");
    EXPECT_EQ(results[3]["value"]["width"], 640.0);
    EXPECT_EQ(results[4]["error"], "METHOD_NOT_FOUND: Unknown host method.");
    EXPECT_EQ(results[5]["error"], "CAPABILITY_DENIED: Declare camera to use host.scanCode.");
    EXPECT_EQ(results[6]["error"], "HOST_ERROR: The reply is too large.");
    EXPECT_EQ(snapshot.state["background"], toStd(packColorText(AppTheme::current().pageBackground)));
    EXPECT_TRUE(owner.errors.empty());
}

TEST_F(PackWebViewTest, RefusesMalformedRequestsAndKeepsTheSessionGoing)
{
    open(QStringLiteral(R"JS(
var state = pack.getState();
return Promise.all([
  outcome(raw({ sessionId: pack.sessionId, method: 'bms.readSnapshot', params: {} }, 2)),
  outcome(raw('text')),
  outcome(raw({ sessionId: pack.sessionId, method: 'bms.readSnapshot', params: 5 })),
  outcome(raw({ sessionId: pack.sessionId, params: {} })),
  outcome(raw({ sessionId: 'old-session', method: 'bms.readSnapshot', params: {} })),
  outcome(pack.call('host.getTheme', {}))
]).then(function (results) {
  // An error report for an export nobody waits for changes nothing.
  window.__bmsPackHandlers.callHandler('packHost', { sessionId: pack.sessionId, type: 'error', requestId: 'nobody', message: 'x' });
  window.__bmsPackHandlers.callHandler('packHost', { sessionId: 'old-session', type: 'error', message: 'x' });
  state.results = results;
  pack.setState(state);
});
)JS"));
    ASSERT_TRUE(waitFor([&] { return owner.isReady; }));
    const Json results = exported().state["results"];
    EXPECT_EQ(results[0]["error"], "INVALID_ARGUMENT: Expected one API request object.");
    EXPECT_EQ(results[1]["error"], "INVALID_ARGUMENT: Expected one API request object.");
    EXPECT_EQ(results[2]["error"], "INVALID_ARGUMENT: Expected a method and options object.");
    EXPECT_EQ(results[3]["error"], "INVALID_ARGUMENT: Expected a method and options object.");
    EXPECT_EQ(results[4]["error"], "SESSION_CLOSED: Package session has ended.");
    EXPECT_EQ(results[5]["error"], "CAPABILITY_DENIED: The package must declare host.ui.");
    EXPECT_TRUE(owner.requests.empty());
    EXPECT_TRUE(owner.errors.empty());
    EXPECT_FALSE(view->failureCode());
}

TEST_F(PackWebViewTest, KeepsThePageInItsSandbox)
{
    open(QStringLiteral(R"JS(
var state = pack.getState();
state.popup = window.open('about:blank') === null;
return outcome(fetch('data:text/plain,reach')).then(function (fetched) {
  state.fetchRefused = !!fetched.error;
  pack.setState(state);
});
)JS"));
    ASSERT_TRUE(waitFor([&] { return owner.isReady; }));
    const Json state = exported().state;
    EXPECT_EQ(state["popup"], true);
    EXPECT_EQ(state["fetchRefused"], true);
    EXPECT_TRUE(owner.errors.empty());
}

TEST_F(PackWebViewTest, ThePageHasTheFourFontFacesAndLoadsThemUnderItsPolicy)
{
    // The faces come beside the page's text: they are there before the page's own scripts,
    // and a face the page draws with loads from its data URL.
    open(QStringLiteral(R"JS(
var state = pack.getState();
state.faces = [];
document.fonts.forEach(function (face) {
  state.faces.push([face.family.replace(/"/g, ''), face.weight, face.style, face.display].join(' '));
});
return document.fonts.load('600 16px IBMPlexSans').then(function (loaded) {
  state.loaded = loaded.map(function (face) { return face.weight + ' ' + face.status; });
  state.fontFamily = getComputedStyle(document.body).fontFamily;
  pack.setState(state);
});
)JS"));
    ASSERT_TRUE(waitFor([&] { return owner.isReady; })) << (owner.errors.empty() ? "" : owner.errors[0].second.toStdString());
    const Json state = exported().state;
    EXPECT_EQ(state["faces"], (Json{"IBMPlexSans 400 normal swap", "IBMPlexSans 500 normal swap",
                                    "IBMPlexSans 600 normal swap", "IBMPlexSans 700 normal swap"}));
    EXPECT_EQ(state["loaded"], (Json{"600 loaded"}));
    EXPECT_EQ(state["fontFamily"], "IBMPlexSans, \"IBM Plex Sans\", sans-serif");
    EXPECT_TRUE(owner.errors.empty());
}

TEST_F(PackWebViewTest, NavigationsAwayAreCancelledAndThePageGoesOn)
{
    // Where the navigations lead: a listener that would see any of them arrive.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, &window, [&] { ++connections; });
    const QString away = QStringLiteral("http://127.0.0.1:%1/away").arg(listener.serverPort());
    // A link over the whole page; each attempt is noted once it has run its course.
    open(QStringLiteral(R"JS(
var state = pack.getState();
state.attempts = [];
var link = document.createElement('a');
link.id = 'away';
link.href = '%1';
link.textContent = 'Away';
link.style.cssText = 'position: fixed; inset: 0; display: block';
document.body.appendChild(link);
function noted(name) {
  setTimeout(function () { state.attempts.push(name); pack.setState(state); }, 0);
}
link.addEventListener('click', function (event) { if (event.isTrusted) noted('clicked'); });
window.attempt = function (name, go) { go(); noted(name); };
pack.setState(state);
// Input reaches the page once it is on screen: revision 2 says the link has been drawn.
requestAnimationFrame(function () { requestAnimationFrame(function () { pack.setState(state); }); });
)JS").arg(away));
    ASSERT_TRUE(waitFor([&] { return std::find(owner.revisions.begin(), owner.revisions.end(), 2) != owner.revisions.end(); }))
        << (owner.errors.empty() ? "" : owner.errors[0].second.toStdString());

    struct Case {
        const char* name;
        QString script; // empty: the user clicks the link
    };
    const std::vector<Case> cases{
        {"clicked", {}},
        {"link", QStringLiteral("document.getElementById('away').click();")},
        {"href", QStringLiteral("location.href = '%1';").arg(away)},
        {"reload", QStringLiteral("location.reload();")},
        {"blank", QStringLiteral("location.href = 'about:blank';")},
        {"blank in place", QStringLiteral("location.replace('about:blank');")},
        {"from a frame", QStringLiteral("var frame = document.createElement('iframe'); document.body.appendChild(frame);"
                                        " frame.contentWindow.eval(\"top.location.href = 'about:blank'\");")},
    };
    std::vector<std::string> attempted;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t reports = owner.revisions.size();
        if (c.script.isEmpty()) {
            QWidget* input = view->webPage()->view()->focusProxy();
            ASSERT_NE(input, nullptr);
            QTest::mouseClick(input, Qt::LeftButton, {}, input->rect().center());
        } else {
            view->webPage()->evaluate(QStringLiteral("window.attempt(%1, function () { %2 });")
                                          .arg(QString::fromUtf8(Json(c.name).dump().c_str()), c.script),
                                      [](std::optional<QString>) {});
        }
        ASSERT_TRUE(waitFor([&] { return owner.revisions.size() > reports || !owner.errors.empty(); }));
        ASSERT_TRUE(owner.errors.empty()) << owner.errors[0].second.toStdString();
        attempted.push_back(c.name);
    }
    // The same page is still running, and its state is saved with every attempt in it.
    EXPECT_TRUE(view->ready());
    const PackStateSnapshot snapshot = exported();
    EXPECT_EQ(snapshot.state["attempts"], Json(attempted));
    EXPECT_EQ(snapshot.state["count"], 3);
    EXPECT_EQ(connections, 0);
    EXPECT_TRUE(owner.errors.empty());
    EXPECT_FALSE(view->failureCode());

    // A frame of an origin of its own that the page lets navigate it is out of the page's
    // reach: the engine replaces the page, and the session ends instead of showing a blank.
    view->webPage()->evaluate(QStringLiteral(R"JS(
var frame = document.createElement('iframe');
frame.sandbox = 'allow-scripts allow-top-navigation';
frame.srcdoc = '<script>top.location.href = "about:blank";</' + 'script>';
document.body.appendChild(frame);
)JS"),
                              [](std::optional<QString>) {});
    ASSERT_TRUE(waitFor([&] { return !owner.errors.empty(); }));
    EXPECT_EQ(owner.errors[0], std::make_pair(QStringLiteral("WEBVIEW_ERROR"), QStringLiteral("The page navigated away.")));
    EXPECT_EQ(connections, 0);
}

TEST_F(PackWebViewTest, NoPageReachesWhatAnotherStored)
{
    // Each page keeps what it can store; the next page's origin is another one.
    open(QStringLiteral(R"JS(
document.cookie = 'kept=1';
document.cookie = 'wide=1; domain=invalid';
return new Promise(function (resolve) {
  var opening = indexedDB.open('left-behind');
  opening.onsuccess = opening.onerror = function () { resolve(); };
}).then(function () {
  var state = pack.getState();
  state.cookie = document.cookie;
  pack.setState(state);
});
)JS"));
    ASSERT_TRUE(waitFor([&] { return owner.isReady; }));
    EXPECT_EQ(exported().state["cookie"], "kept=1") << "the first page has its own storage";
    delete view;
    owner.session = QStringLiteral("session-2");
    owner.isReady = false;
    open(QStringLiteral(R"JS(
return indexedDB.databases().then(function (databases) {
  var state = pack.getState();
  state.cookie = document.cookie;
  state.databases = databases.map(function (d) { return d.name; });
  pack.setState(state);
});
)JS"));
    ASSERT_TRUE(waitFor([&] { return owner.isReady; }));
    const Json state = exported().state;
    EXPECT_EQ(state["cookie"], "");
    EXPECT_EQ(state["databases"], Json::array());
    EXPECT_TRUE(owner.errors.empty());
}

TEST_F(PackWebViewTest, AnUncaughtPageErrorFailsTheSession)
{
    open(QStringLiteral("setTimeout(function () { throw new Error('Battery model unknown'); }, 300);"));
    ASSERT_TRUE(waitFor([&] { return owner.isReady; }));
    ASSERT_TRUE(waitFor([&] { return !owner.errors.empty(); }));
    // The engine hides the text of errors thrown outside the pack's first run ("Script error.").
    EXPECT_EQ(owner.errors[0].first, QStringLiteral("SCRIPT_ERROR"));
    EXPECT_EQ(view->failureCode(), QStringLiteral("SCRIPT_ERROR"));
    EXPECT_FALSE(view->ready());
    EXPECT_THROW(syncAwait(owner.exporter()), std::runtime_error); // not ready any more
}

TEST_F(PackWebViewTest, AWebEngineThatCannotBeLoadedIsNamedAsMissing)
{
    const auto restore = qScopeGuard([] { PackWebPage::setLibraryFile(QString::fromLatin1(PackWebPage::kLibraryFile)); });
    const std::vector<std::pair<const char*, QString>> cases{
        {"no such library", QStringLiteral("packwebview-missing.so")},
        {"a library without the engine", QStringLiteral("app.so")},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        PackWebPage::setLibraryFile(file);
        owner.errors.clear();
        owner.active = true;
        open(QStringLiteral("pack.setState({});"));
        ASSERT_TRUE(waitFor([&] { return !owner.errors.empty(); }));
        EXPECT_EQ(owner.errors[0], std::make_pair(QStringLiteral("WEBVIEW2_MISSING"), QStringLiteral("WEBVIEW2_MISSING")));
        EXPECT_EQ(view->failureCode(), QStringLiteral("WEBVIEW2_MISSING"));
        EXPECT_EQ(view->findChild<AppElidedLabel*>(QStringLiteral("packWebViewFailure"))->text(),
                  QStringLiteral("Microsoft Edge WebView2 Runtime is required. Install it, then reopen this page."));
        EXPECT_EQ(view->webPage(), nullptr);
        delete view;
    }
    // With the library back in place, the next page runs.
    PackWebPage::setLibraryFile(QString::fromLatin1(PackWebPage::kLibraryFile));
    owner.errors.clear();
    owner.active = true;
    open(QStringLiteral("pack.setState({});"));
    ASSERT_TRUE(waitFor([&] { return owner.isReady; })) << (owner.errors.empty() ? "" : owner.errors[0].second.toStdString());
}

TEST_F(PackWebViewTest, ClosingThePageFailsTheExportsStillWaiting)
{
    open(QStringLiteral("pack.setState({ kept: true });"));
    ASSERT_TRUE(waitFor([&] { return owner.isReady; }));
    auto waiting = owner.exporter();
    view->closePage();
    EXPECT_TRUE(owner.detached);
    try {
        syncAwait(std::move(waiting));
        ADD_FAILURE() << "the export went on after the page closed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Package session closed.");
    }
}

TEST_F(PackWebViewTest, ABodyThatThrowsAndAPageThatNeverMountsFailTheSession)
{
    {
        open(QStringLiteral("throw new TypeError('no root');"));
        ASSERT_TRUE(waitFor([&] { return !owner.errors.empty(); }));
        EXPECT_EQ(owner.errors[0], std::make_pair(QStringLiteral("SCRIPT_ERROR"), QStringLiteral("no root")));
        EXPECT_FALSE(owner.isReady);
        delete view;
        EXPECT_TRUE(owner.detached);
    }
    owner.errors.clear();
    owner.requests.clear();
    owner.active = true;
    owner.session = QStringLiteral("session-2");
    ScopedVirtualClock time;
    PackWebView::setMountLimit(PackWebView::kMountLimit);
    // The body reports that it runs, then never ends its mount.
    open(QStringLiteral("pack.call('bms.readSnapshot', {}); return new Promise(function () {});"));
    ASSERT_TRUE(waitFor([&] { return view->webPage() && owner.exporter && !owner.requests.empty(); }));
    EXPECT_FALSE(owner.isReady);
    time.clock.advance(PackWebView::kMountLimit);
    ASSERT_EQ(owner.errors.size(), 1u);
    EXPECT_EQ(owner.errors[0], std::make_pair(QStringLiteral("TIMEOUT"), QStringLiteral("Package mount timed out.")));
    delete view;
}
} // namespace

namespace {
TEST_F(PackWebViewTest, ThePageAndItsFramesHaveNoWebRtc)
{
    open(QStringLiteral(R"JS(
var state = pack.getState();
state.peer = typeof window.RTCPeerConnection;
state.legacyPeer = typeof window.webkitRTCPeerConnection;
try {
  new RTCPeerConnection({ iceServers: [{ urls: 'stun:127.0.0.1:3478' }] });
  state.created = true;
} catch (error) {
  state.created = false;
}
window.RTCPeerConnection = function () {};
state.restored = typeof window.RTCPeerConnection;
// Blank frames the page makes: reached by index, by name, through the element, and from
// the frame's own load event that runs inside the insertion.
var frame = document.createElement('iframe');
state.onLoad = 'no load';
frame.onload = function () { state.onLoad = typeof window[0].RTCPeerConnection; };
document.body.appendChild(frame);
state.indexed = typeof window[0].RTCPeerConnection;
state.element = typeof frame.contentWindow.RTCDataChannel;
var holder = document.createElement('div');
document.body.appendChild(holder);
holder.innerHTML = '<iframe name="second"></iframe>';
state.named = typeof window.second.RTCPeerConnection;
state.nested = typeof frame.contentDocument.defaultView.webkitRTCPeerConnection;
// A frame in a shadow tree, which is none of the window's frames.
var shadow = holder.attachShadow({ mode: 'closed' });
var hidden = document.createElement('iframe');
shadow.appendChild(hidden);
state.shadow = typeof hidden.contentWindow.RTCPeerConnection;
// Frames that report on their own, each once: a javascript: frame in a shadow tree (its
// script, and the document its text makes); frames the parser makes while a srcdoc frame
// writes itself anew, and while the top document does; a frame a page's own capture
// listener sees first after document.open took the guard's listeners away.
var reports = ['javascriptUrl', 'javascriptDocument', 'srcdocWrite', 'topWrite', 'listenerAfterOpen'];
window.__report = function (name, value) {
  state[name] = value;
  if (reports.every(function (n) { return n in state; })) pack.setState(state);
};
var other = document.createElement('div');
document.body.appendChild(other);
var closed = other.attachShadow({ mode: 'closed' });
var scripted = document.createElement('iframe');
scripted.src = "javascript:parent.__report('javascriptUrl', typeof RTCPeerConnection), " +
  "'<script>parent.__report(\"javascriptDocument\", typeof RTCPeerConnection)</' + 'script>'";
closed.appendChild(scripted);
var writer = document.createElement('iframe');
writer.srcdoc = '<script>onload = function () { document.open(); document.write(' +
  '"<iframe></iframe><script>parent.__report(\'srcdocWrite\', typeof window[0].RTCPeerConnection)</" + "script>");' +
  ' document.close(); };</' + 'script>';
document.body.appendChild(writer);
// The top document written anew: the pack's page is gone then, so it is the last road.
setTimeout(function () {
  var report = window.__report;
  var nested = document.createElement('iframe');
  document.body.appendChild(nested);
  var inner = nested.contentWindow;
  inner.__report = report;
  inner.eval("document.open(); document.addEventListener('load', function (event) {" +
    " if (event.target.tagName === 'IFRAME') __report('listenerAfterOpen', typeof event.target.contentWindow.RTCPeerConnection); }, true);" +
    " document.write('<iframe></iframe>'); document.close();" +
    " var more = document.createElement('iframe'); document.body.appendChild(more);");
  inner.eval("document.open(); document.write('<iframe></iframe><script>__report(\"topWrite\", typeof window[0].RTCPeerConnection)</' + 'script>'); document.close();");
}, 0);
)JS"));
    ASSERT_TRUE(waitFor([&] { return owner.isReady; })) << (owner.errors.empty() ? "" : owner.errors[0].second.toStdString());
    ASSERT_TRUE(waitFor([&] { return std::find(owner.revisions.begin(), owner.revisions.end(), 1) != owner.revisions.end()
                                     || !owner.errors.empty(); }));
    const Json state = exported().state;
    EXPECT_EQ(state["peer"], "undefined");
    EXPECT_EQ(state["legacyPeer"], "undefined");
    EXPECT_EQ(state["created"], false);
    EXPECT_EQ(state["restored"], "undefined");
    for (const char* reached : {"onLoad", "indexed", "element", "named", "nested", "shadow", "javascriptUrl",
                                "javascriptDocument", "srcdocWrite", "topWrite", "listenerAfterOpen"})
        EXPECT_EQ(state[reached], "undefined") << reached;
}

TEST_F(PackWebViewTest, AMessageAboveTheCapNeverReachesTheHost)
{
    // Large texts take a while on a loaded machine: no mount limit runs out meanwhile.
    ScopedVirtualClock time;
    std::vector<qsizetype> arrived;
    open(QStringLiteral(R"JS(
var state = pack.getState();
var limit = %1;
// A first small request: once it is answered, the channel is up and sends at once.
return outcome(pack.call('host.getTheme', {})).then(function () {
  try {
    window.__bmsPackTransport.send('api', new Array(limit + 2).join('x'));
    state.rawRefused = false;
  } catch (error) {
    state.rawRefused = error instanceof RangeError;
  }
  // A report whose text passes the cap.
  try {
    window.__bmsPackHandlers.callHandler('packHost', { sessionId: pack.sessionId, type: 'dirty', revision: 99,
                                                       padding: new Array(limit + 1).join('x') });
    state.refused = false;
  } catch (error) {
    state.refused = error instanceof RangeError;
  }
  state.replaced = (function () { try { window.__bmsPackTransport = {}; } catch (e) { } return typeof __bmsPackTransport.send; })();
  pack.setState(state);
});
)JS").arg(PackWebPage::kMaxMessageChars));
    ASSERT_TRUE(waitFor([&] { return view->webPage() != nullptr; }));
    QObject::connect(view->webPage(), &PackWebPage::hostMessage, &window,
                     [&](const QString& arguments) { arrived.push_back(arguments.size()); });
    QObject::connect(view->webPage(), &PackWebPage::apiRequest, &window,
                     [&](qint64, const QString& arguments) { arrived.push_back(arguments.size()); });
    ASSERT_TRUE(waitFor([&] { return owner.isReady; }, 120000))
        << (owner.errors.empty() ? "" : owner.errors[0].second.toStdString());
    const Json state = exported().state;
    EXPECT_EQ(state["rawRefused"], true);
    EXPECT_EQ(state["refused"], true);
    EXPECT_EQ(state["replaced"], "function");
    EXPECT_EQ(owner.revisions, (std::vector<qint64>{1, 1})); // the refused report never came
    ASSERT_FALSE(arrived.empty()); // the small ones still do
    for (const qsizetype size : arrived)
        EXPECT_LE(size, PackWebPage::kMaxMessageChars);
    EXPECT_TRUE(owner.errors.empty());
}

// What the host calls in the page takes the host's key: the pack's script neither takes,
// answers nor settles anything, and has no road to a served call's outcome but its own
// failure, which comes cut short. Four maximal failures hold the next call back no longer
// than small ones would (printed: a busy machine may hold it any time).
TEST_F(PackWebViewTest, ThePagesScriptReachesNoneOfTheHostsSideOfTheTransport)
{
    ScopedVirtualClock time;
    open(QStringLiteral(R"JS(
var state = pack.getState();
var transport = window.__bmsPackTransport;
function refused(run) { try { run(); return 'ran'; } catch (error) { return error.name; } }
state.run = typeof transport.run;
state.take = refused(function () { transport.take('', 1e9, 1e6, false, 1e9); });
state.deliver = refused(function () { transport.deliver('', 1, '{}'); });
state.serve = refused(function () { transport.serve('', 1, '', function () { }); });
window.maximalFailure = new Array(%1 + 1).join('x');
// Made flat now: the engine flattens a joined text at its first slice (150 ms), which would
// count as the host's time.
state.flat = window.maximalFailure.slice(0, 4);
pack.setState(state);
)JS").arg(PackWebPage::kMaxMessageChars));
    ASSERT_TRUE(waitFor([&] { return owner.isReady || !owner.errors.empty(); }));
    ASSERT_TRUE(owner.errors.empty()) << owner.errors[0].second.toStdString();
    const Json state = exported().state;
    EXPECT_EQ(state["run"], "undefined");
    for (const char* road : {"take", "deliver", "serve"})
        EXPECT_EQ(state[road], "TypeError") << road;

    // Four calls that fail, then one that runs (each fetches its text on its own, so they may
    // end in any order): how long until the one that runs is done, after small failures and
    // after maximal ones.
    std::vector<std::optional<QString>> failures;
    std::optional<std::optional<QString>> next;
    const auto fourFailuresThenACall = [&](const QString& failure) {
        failures.clear();
        next.reset();
        std::optional<qint64> doneMs;
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        for (int i = 0; i < 4; ++i)
            view->webPage()->evaluateCall(QStringLiteral("function () { throw new Error(%1); }").arg(failure), "null", "",
                                          [&](std::optional<QString> text) { failures.push_back(std::move(text)); });
        view->webPage()->evaluateCall(QStringLiteral("function (value, text) { window.next = text; }"), "null", "next",
                                      [&](std::optional<QString> text) {
                                          doneMs = sinceFirst.elapsed();
                                          next = std::move(text);
                                      });
        EXPECT_TRUE(waitFor([&] { return (failures.size() == 4 && next) || !owner.errors.empty(); }));
        return doneMs.value_or(-1);
    };
    const qint64 afterSmall = fourFailuresThenACall(QStringLiteral("'small'"));
    const qint64 afterMaximal = fourFailuresThenACall(QStringLiteral("window.maximalFailure"));
    std::cout << "the call after four small failures was done after " << afterSmall << " ms, after four maximal ones "
              << afterMaximal << " ms\n";
    ASSERT_EQ(failures.size(), 4U);
    for (const std::optional<QString>& failure : failures) {
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->startsWith(QLatin1String("xxxx")));
        EXPECT_LE(failure->size(), 4096);
    }
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, std::nullopt);
    EXPECT_TRUE(owner.errors.empty());
}
} // namespace

namespace {
// Where a pack page's traffic would arrive on loopback: STUN over UDP, and TCP for TURN,
// fetch, WebSocket and images. Each counts what arrived apart from its own marker.
class LoopbackListeners {
public:
    LoopbackListeners()
    {
        EXPECT_TRUE(_udp.bind(QHostAddress::LocalHost, 0));
        EXPECT_TRUE(_tcp.listen(QHostAddress::LocalHost));
        QObject::connect(&_udp, &QUdpSocket::readyRead, &_context, [this] {
            while (_udp.hasPendingDatagrams()) {
                if (_udp.receiveDatagram().data() == kMarker)
                    _markerDatagram = true;
                else
                    ++datagrams;
            }
        });
        QObject::connect(&_tcp, &QTcpServer::newConnection, &_context, [this] {
            while (QTcpSocket* socket = _tcp.nextPendingConnection()) {
                if (socket->peerPort() == _markerPort)
                    _markerConnection = true;
                else
                    ++connections;
                socket->abort();
                socket->deleteLater();
            }
        });
    }
    quint16 udpPort() const { return _udp.localPort(); }
    quint16 tcpPort() const { return _tcp.serverPort(); }

    // Sends a datagram and opens a connection of its own and waits until both have come:
    // what was sent to the listeners before them has arrived by then.
    bool flush(const std::function<bool(const std::function<bool()>&)>& waitFor)
    {
        QUdpSocket sender;
        sender.writeDatagram(kMarker, QHostAddress::LocalHost, udpPort());
        QTcpSocket marker;
        marker.bind(QHostAddress::LocalHost, 0);
        _markerPort = marker.localPort();
        marker.connectToHost(QHostAddress::LocalHost, tcpPort());
        return waitFor([this] { return _markerDatagram && _markerConnection; });
    }

    int datagrams = 0;
    int connections = 0;

private:
    inline static const QByteArray kMarker = QByteArrayLiteral("listener marker");
    QObject _context;
    QUdpSocket _udp;
    QTcpServer _tcp;
    quint16 _markerPort = 0;
    bool _markerDatagram = false;
    bool _markerConnection = false;
};

// The pack's part: the WebRTC peer and the loads it tries from a frame's window, each
// ending with a note once it has run its course (ICE gathering complete, or the pack's own
// limit of 5 s; a load failed or done).
const char* kReachAttempts = R"JS(
function gather(win) {
  var servers = [{ urls: 'stun:127.0.0.1:' + udpPort },
                 { urls: 'turn:127.0.0.1:' + tcpPort + '?transport=tcp', username: 'u', credential: 'p' }];
  return new Promise(function (resolve) {
    var Peer = win.RTCPeerConnection || win.webkitRTCPeerConnection;
    if (typeof Peer !== 'function') { resolve('no peer'); return; }
    var peer;
    try { peer = new Peer({ iceServers: servers }); } catch (e) { resolve('refused'); return; }
    var done = false;
    function finish(note) {
      if (done) return;
      done = true;
      try { peer.close(); } catch (e) { }
      resolve(note);
    }
    peer.onicegatheringstatechange = function () { if (peer.iceGatheringState === 'complete') finish('gathered'); };
    peer.onicecandidate = function (event) { if (!event.candidate) finish('gathered'); };
    setTimeout(function () { finish('gathering limit'); }, 5000);
    peer.createDataChannel('x');
    peer.createOffer().then(function (offer) { return peer.setLocalDescription(offer); })
      .catch(function () { finish('offer failed'); });
  });
}
function reach(win) {
  var base = 'http://127.0.0.1:' + tcpPort;
  var fetched = new Promise(function (resolve) {
    try { win.fetch(base + '/fetch').then(function () { resolve('fetched'); }, function () { resolve('no fetch'); }); }
    catch (e) { resolve('no fetch'); }
  });
  var socket = new Promise(function (resolve) {
    try {
      var ws = new win.WebSocket('ws://127.0.0.1:' + tcpPort + '/socket');
      ws.onopen = function () { resolve('socket open'); };
      ws.onerror = ws.onclose = function () { resolve('no socket'); };
    } catch (e) { resolve('no socket'); }
  });
  var image = new Promise(function (resolve) {
    try {
      var img = win.document.createElement('img');
      img.onload = function () { resolve('image'); };
      img.onerror = function () { resolve('no image'); };
      img.src = base + '/image.png';
    } catch (e) { resolve('no image'); }
  });
  return Promise.all([gather(win), fetched, socket, image]);
}
)JS";
} // namespace

namespace {
TEST_F(PackWebViewTest, NoFrameOfThePageReachesTheNetwork)
{
    LoopbackListeners listeners;
    // The ways into a frame's window the guard in script has had to follow, each also with
    // the functions it could lean on replaced first, in the page and in the frame.
    open(QStringLiteral(R"JS(
var udpPort = %1, tcpPort = %2;
%3
var state = pack.getState();
state.notes = {};
function disarm(win) {
  var kept = [win.Function.prototype.call, win.Object.getOwnPropertyDescriptor, win.EventTarget.prototype.addEventListener];
  win.Function.prototype.call = function () { return 0; };
  win.Object.getOwnPropertyDescriptor = function () { return undefined; };
  win.EventTarget.prototype.addEventListener = function () { };
  return function () {
    win.Function.prototype.call = kept[0];
    win.Object.getOwnPropertyDescriptor = kept[1];
    win.EventTarget.prototype.addEventListener = kept[2];
  };
}
function loaded(frame) {
  return new Promise(function (resolve) { frame.onload = function () { resolve(frame); }; });
}
// A frame made inside the window win with that window's own functions.
function blankIn(win) {
  var frame = win.document.createElement('iframe');
  win.document.body.appendChild(frame);
  return frame.contentWindow;
}
function srcdocFrame() {
  var frame = document.createElement('iframe');
  frame.srcdoc = '<!doctype html><body></body>';
  var arrived = loaded(frame);
  document.body.appendChild(frame);
  return arrived.then(function () { return frame.contentWindow; });
}
// A data: frame tries on its own, in itself and in a blank frame it makes, and posts its notes.
function dataFrame(disarmed) {
  var inner = '(' + function (disarmed) {
    parent.postMessage('started', '*');
    var restore = disarmed ? disarm(window) : function () { };
    var nested = blankIn(window);
    restore();
    Promise.all([reach(window), reach(nested)]).then(function (notes) { parent.postMessage(JSON.stringify(notes), '*'); });
  } + ')(' + disarmed + ');';
  var html = '<!doctype html><body><script>var udpPort = ' + udpPort + ', tcpPort = ' + tcpPort + ';' + gather + reach +
             disarm + blankIn + inner + '</' + 'script></body>';
  return new Promise(function (resolve) {
    var frame = document.createElement('iframe');
    var started = false;
    var answered = false;
    window.onmessage = function (event) {
      if (event.source !== frame.contentWindow || answered) return;
      if (event.data === 'started') { started = true; return; }
      answered = true;
      resolve(JSON.parse(event.data));
    };
    // A frame the page's policy refuses never runs its script.
    setTimeout(function () { if (!started && !answered) { answered = true; resolve('not loaded'); } }, 3000);
    frame.src = 'data:text/html;charset=utf-8,' + encodeURIComponent(html);
    document.body.appendChild(frame);
  });
}
var cases = {
  'blank in blank': function (disarmed) {
    var restore = disarmed ? disarm(window) : function () { };
    var outer = blankIn(window);
    var inner = blankIn(outer);
    restore();
    return Promise.all([reach(outer), reach(inner)]);
  },
  'blank in srcdoc': function (disarmed) {
    return srcdocFrame().then(function (win) {
      var restore = disarmed ? disarm(win) : function () { };
      var restoreTop = disarmed ? disarm(window) : function () { };
      var inner = blankIn(win);
      restoreTop();
      restore();
      return Promise.all([reach(win), reach(inner)]);
    });
  },
  // A frame inside a shadow tree is no frame of the window's (window[i] never names it).
  'blank in shadow': function (disarmed) {
    var restore = disarmed ? disarm(window) : function () { };
    var host = document.createElement('div');
    document.body.appendChild(host);
    var root = host.attachShadow({ mode: 'closed' });
    var frame = document.createElement('iframe');
    root.appendChild(frame);
    var win = frame.contentWindow;
    var inner = blankIn(win);
    restore();
    return Promise.all([reach(win), reach(inner)]);
  },
  'data': dataFrame
};
var names = Object.keys(cases);
var run = Promise.resolve();
names.forEach(function (name) {
  [false, true].forEach(function (disarmed) {
    run = run.then(function () { return cases[name](disarmed); }).then(function (notes) {
      state.notes[name + (disarmed ? ' disarmed' : '')] = notes;
    });
  });
});
return run.then(function () { pack.setState(state); });
)JS").arg(listeners.udpPort()).arg(listeners.tcpPort()).arg(QString::fromUtf8(kReachAttempts)));
    ASSERT_TRUE(waitFor([&] { return owner.isReady || !owner.errors.empty(); }));
    ASSERT_TRUE(owner.errors.empty()) << owner.errors[0].second.toStdString();
    ASSERT_TRUE(listeners.flush([this](const std::function<bool()>& done) { return waitFor(done); }));
    const Json notes = exported().state["notes"];
    EXPECT_EQ(notes.size(), 8u);
    EXPECT_EQ(listeners.datagrams, 0);
    EXPECT_EQ(listeners.connections, 0);
    EXPECT_TRUE(view->ready());
    EXPECT_FALSE(view->failureCode());
}
} // namespace

namespace {
// Every window that shows besides the test's own; each is closed at once, so that a modal
// one does not hold the test.
class ShownWindows final : public QObject {
public:
    explicit ShownWindows(QWidget* main) : _main(main) { qApp->installEventFilter(this); }
    ~ShownWindows() override { qApp->removeEventFilter(this); }
    std::vector<QString> titles;
    // The windows the platform was asked to show, and the dialogs made (each asked to show,
    // whether it reaches the screen or not).
    std::vector<QString> windows;
    std::vector<QString> dialogs;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The type first: the filter also sees the events of objects being destroyed.
        if (event->type() != QEvent::Show)
            return QObject::eventFilter(watched, event);
        if (auto* platform = qobject_cast<QWindow*>(watched); platform && platform != _main->windowHandle())
            windows.push_back(platform->title());
        if (auto* dialog = qobject_cast<QDialog*>(watched))
            dialogs.push_back(QString::fromLatin1(dialog->metaObject()->className()));
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow() && widget != _main) {
            titles.push_back(widget->windowTitle());
            QMetaObject::invokeMethod(widget, &QWidget::close, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* _main;
};

TEST_F(PackWebViewTest, ThePagesDialogsNeverReachTheUser)
{
    // Each dialog is a round trip to the UI loop: 30,000 of them take minutes on a loaded
    // machine under the sanitizers, and no mount limit runs out meanwhile.
    ScopedVirtualClock time;
    ShownWindows shown(&window);
    open(QStringLiteral(R"JS(
var state = pack.getState();
var answers = { confirmed: 0, prompted: 0, other: [] };
for (var i = 0; i < 10000; i++) {
  alert('Alert ' + i);
  var confirmed = confirm('Confirm ' + i);
  if (confirmed === false) answers.confirmed++; else answers.other.push(confirmed);
  var prompted = prompt('Prompt ' + i, 'typed');
  if (prompted === null) answers.prompted++; else answers.other.push(prompted);
}
state.answers = answers;
state.unloadAsked = 0;
window.onbeforeunload = function (event) {
  event.preventDefault();
  event.returnValue = 'Stay';
  state.unloadAsked++;
  pack.setState(state);
  // Runs only once the engine has had its answer and the page stayed.
  setTimeout(function () { state.stayed = true; pack.setState(state); }, 0);
  return 'Stay';
};
pack.setState(state);
requestAnimationFrame(function () { requestAnimationFrame(function () { pack.setState(state); }); });
)JS"));
    ASSERT_TRUE(waitFor([&] { return owner.isReady || !owner.errors.empty(); }, 600000));
    ASSERT_TRUE(owner.errors.empty()) << owner.errors[0].second.toStdString();
    Json state = exported().state;
    EXPECT_EQ(state["answers"], (Json{{"confirmed", 10000}, {"prompted", 10000}, {"other", Json::array()}}));

    // The engine asks its leave-page question only of a page the user has used: a click,
    // then a frame of the page's own that takes the page away.
    ASSERT_TRUE(waitFor([&] { return std::find(owner.revisions.begin(), owner.revisions.end(), 2) != owner.revisions.end(); }));
    QWidget* input = view->webPage()->view()->focusProxy();
    ASSERT_NE(input, nullptr);
    QTest::mouseClick(input, Qt::LeftButton, {}, input->rect().center());
    view->webPage()->evaluate(QStringLiteral(R"JS(
var frame = document.createElement('iframe');
frame.sandbox = 'allow-scripts allow-top-navigation';
frame.srcdoc = '<script>top.location.href = "about:blank";</' + 'script>';
document.body.appendChild(frame);
)JS"),
                              [](std::optional<QString>) {});
    ASSERT_TRUE(waitFor([&] { return owner.revisions.size() >= 5 || !owner.errors.empty(); }));
    EXPECT_TRUE(owner.errors.empty());
    state = exported().state;
    EXPECT_EQ(state["unloadAsked"], 1);
    EXPECT_EQ(state["stayed"], true);
    EXPECT_TRUE(shown.titles.empty()) << shown.titles.front().toStdString();
    EXPECT_TRUE(view->ready());
}

// No picker opens; the colour dialogs the engine makes are refused and leave the window
// taking the user's clicks and keys.
TEST_F(PackWebViewTest, NoPickerOfThePageOpensAWindow)
{
    ShownWindows shown(&window);
    open(QStringLiteral(R"JS(
var state = pack.getState();
state.clicks = 0;
state.outcomes = [];
state.changes = [];
var kinds = ['color', 'date', 'time', 'datetime-local', 'month', 'week'];
var inputs = kinds.map(function (kind) {
  var input = document.createElement('input');
  input.type = kind;
  input.addEventListener('input', function () { state.changes.push('input ' + kind); pack.setState(state); });
  input.addEventListener('change', function () { state.changes.push('change ' + kind); pack.setState(state); });
  document.body.appendChild(input);
  return input;
});
// A colour input over the whole page: every click on the page is a click on it, and each
// after the first also opens one of the pickers.
var cover = document.createElement('input');
cover.type = 'color';
cover.value = '#123456';
cover.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;opacity:0;margin:0;border:0;padding:0;z-index:2147483647';
cover.addEventListener('input', function () { state.changes.push('input cover'); pack.setState(state); });
cover.addEventListener('change', function () { state.changes.push('change cover'); pack.setState(state); });
cover.addEventListener('click', function () {
  var at = state.clicks++;
  var picked = inputs[at - 1];
  if (picked) {
    try { picked.showPicker(); state.outcomes.push(picked.type + ' shown'); }
    catch (error) { state.outcomes.push(picked.type + ' ' + error.name); }
  }
  pack.setState(state);
});
document.body.appendChild(cover);
pack.setState(state);
// Input reaches the page once it is on screen: revision 2 says it has been drawn.
requestAnimationFrame(function () { requestAnimationFrame(function () { pack.setState(state); }); });
)JS"));
    QWidget* input = inputOnceDrawn();
    ASSERT_NE(input, nullptr) << (owner.errors.empty() ? "" : owner.errors[0].second.toStdString());
    for (int click = 1; click <= 7; ++click) {
        const std::size_t reports = owner.revisions.size();
        QTest::mouseClick(input, Qt::LeftButton, {}, input->rect().center());
        ASSERT_TRUE(waitFor([&] { return owner.revisions.size() > reports || !owner.errors.empty(); })) << click;
    }
    // The engine made its colour dialog for the clicks and for showPicker (and the program
    // refused each, and they are gone).
    ASSERT_TRUE(waitFor([&] {
        return std::count(shown.dialogs.begin(), shown.dialogs.end(), "QColorDialog") >= 2
               && window.findChildren<QDialog*>().isEmpty();
    }));
    const Json state = exported().state;
    EXPECT_EQ(state["clicks"], 7);
    EXPECT_EQ(state["outcomes"][0], "color shown");
    EXPECT_EQ(state["changes"], Json::array());
    EXPECT_EQ(shown.windows, std::vector<QString>());
    EXPECT_TRUE(owner.errors.empty());
    EXPECT_TRUE(view->ready());

    // They leave nothing behind: the user's own clicks and keys reach the window again,
    // through the platform's whole path (the X server's input; Qt's test events would pass
    // by a window a modal one blocks).
    XTestInput user;
    ASSERT_TRUE(user.available());
    // Below the page, within the window as the X server has it: a button and a field.
    view->resize(640, 440);
    QPushButton button(QStringLiteral("Next"), &window);
    button.setGeometry(10, 445, 200, 30);
    QLineEdit field(&window);
    field.setGeometry(220, 445, 200, 30);
    int pressed = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++pressed; });
    button.show();
    field.show();
    EXPECT_FALSE(QGuiApplication::modalWindow());
    user.click(button.mapToGlobal(button.rect().center()));
    EXPECT_TRUE(waitFor([&] { return pressed == 1; }, 20000));
    user.click(field.mapToGlobal(field.rect().center()));
    user.press('q');
    EXPECT_TRUE(waitFor([&] { return field.text() == QLatin1String("q"); }, 20000));
}

// The page's script gets no clipboard: neither its copy, cut or paste in a click, nor a copy
// event it handles, nor the asynchronous interface reaches the system clipboard or the X
// selection (of the X server the test runs on), nor does a selection the script makes in a
// click, and nothing of either reaches the page. The user's own acts do: the copy key copies
// the words the mouse selected, and what the user types into the pack's field is joined by
// a paste by the key, by the middle button (the X selection) and from the menu. The
// program's own fields still write both.
TEST_F(PackWebViewTest, TheUsersOwnCopyAndPasteWorkWhileThePagesScriptGetsNoClipboard)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_TRUE(clipboard->supportsSelection());
    clipboard->setText(QStringLiteral("held before"), QClipboard::Clipboard);
    clipboard->setText(QStringLiteral("held before"), QClipboard::Selection);
    QSignalSpy changes(clipboard, &QClipboard::changed);
    open(QStringLiteral(R"JS(
var state = pack.getState();
state.roads = {};
var text = document.createElement('p');
text.textContent = 'Some words of the pack to select with the mouse.';
text.style.cssText = 'margin:0;font-size:32px;position:fixed;left:0;top:0;width:100vw;height:100px';
document.body.appendChild(text);
var area = document.createElement('textarea');
area.value = 'typed in the pack';
area.style.cssText = 'position:fixed;left:0;top:120px;width:300px;height:60px';
document.body.appendChild(area);
var field = document.createElement('input');
field.value = 'words of the input';
field.style.cssText = 'position:fixed;left:0;top:200px;width:300px;height:30px';
document.body.appendChild(field);
var button = document.createElement('button');
button.textContent = 'Copy';
button.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;margin:0;z-index:2147483647';
document.body.appendChild(button);
// An answer of the asynchronous interface, when it comes (a refusal may never answer).
function settle(name, promise) {
  state.roads[name] = 'pending';
  promise.then(function (value) { state.roads[name] = 'resolved ' + String(value); pack.setState(state); },
               function (error) { state.roads[name] = error.name; pack.setState(state); });
}
document.addEventListener('copy', function (event) {
  event.clipboardData.setData('text/plain', 'written by the copy event');
  event.preventDefault();
  state.roads.copyEvent = 'ran';
});
document.addEventListener('paste', function (event) { state.roads.pasteEvent = event.clipboardData.getData('text/plain'); });
button.addEventListener('click', function () { try { clicked(); } catch (e) { state.failure = String(e); pack.setState(state); } });
// What the user's mouse selected, and what the fields hold.
document.addEventListener('mouseup', function (event) {
  if (event.target !== button) { state.dragged = String(getSelection()); pack.setState(state); }
});
function typed() { state.area = area.value; state.field = field.value; pack.setState(state); }
area.addEventListener('input', typed);
field.addEventListener('input', typed);
addEventListener('resize', function () { state.width = innerWidth; pack.setState(state); });
function clicked() {
  area.focus();
  area.select();
  state.roads.copy = document.execCommand('copy');
  state.roads.cut = document.execCommand('cut');
  area.value = '';
  state.roads.paste = document.execCommand('paste');
  state.roads.pasted = area.value;
  if (navigator.clipboard) {
    settle('writeText', navigator.clipboard.writeText('written by the page'));
    settle('readText', navigator.clipboard.readText());
  } else {
    state.roads.asyncApi = 'none';
  }
  // Selections the script makes in the click, each of which the engine would put in the
  // X selection, and a copy of the last.
  field.select();
  getSelection().selectAllChildren(text);
  state.roads.copySelected = document.execCommand('copy');
  field.value = '';
  state.clicked = true;
  // The page is the user's now.
  button.style.display = 'none';
  area.blur();
  getSelection().removeAllRanges();
  pack.setState(state);
}
pack.setState(state);
// Input reaches the page once it is on screen: revision 2 says it has been drawn.
requestAnimationFrame(function () { requestAnimationFrame(function () { pack.setState(state); }); });
)JS"));
    QWidget* input = inputOnceDrawn();
    ASSERT_NE(input, nullptr) << (owner.errors.empty() ? "" : owner.errors[0].second.toStdString());
    // A page of the view's size, where the mouse has room to select.
    const std::size_t drawn = owner.revisions.size();
    view->resize(600, 400);
    ASSERT_TRUE(waitFor([&] { return owner.revisions.size() > drawn || !owner.errors.empty(); }));
    // The page's state once it holds what `done` looks for (it reports each change).
    const auto stateOnce = [&](const std::function<bool(const Json&)>& done) {
        for (;;) {
            const std::size_t reports = owner.revisions.size();
            const Json state = exported().state;
            if (done(state) || !waitFor([&] { return owner.revisions.size() > reports || !owner.errors.empty(); })
                || !owner.errors.empty())
                return state;
        }
    };

    // The user clicks the button: the script's own roads.
    const std::size_t reports = owner.revisions.size();
    QTest::mouseClick(input, Qt::LeftButton, {}, input->rect().center());
    ASSERT_TRUE(waitFor([&] { return owner.revisions.size() > reports || !owner.errors.empty(); }));
    // Two round trips through the page: what it sent before has reached the program.
    const Json state = exported().state;
    const Json again = exported().state;
    EXPECT_FALSE(again.contains("failure")) << again.value("failure", std::string());
    ASSERT_EQ(state.value("clicked", false), true);
    EXPECT_EQ(state["roads"]["copy"], false);
    EXPECT_EQ(state["roads"]["cut"], false);
    EXPECT_EQ(state["roads"]["paste"], false);
    EXPECT_EQ(state["roads"]["pasted"], "");
    EXPECT_EQ(state["roads"]["copySelected"], false);
    for (const char* road : {"writeText", "readText"})
        EXPECT_NE(again["roads"].value(road, std::string()).rfind("resolved", 0), 0U) << road;
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), QStringLiteral("held before"));
    EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("held before"));
    EXPECT_EQ(changes.count(), 0);

    // The user selects words of the page with the mouse and copies them by the key: the
    // clipboard has them, the X selection is still the one before, and the page's copy
    // handler never ran.
    dragMouse(input, QPoint(1, 10), QPoint(input->width() / 2, 50));
    const Json dragged = stateOnce([](const Json& s) { return s.contains("dragged"); });
    EXPECT_EQ(dragged.value("dragged", std::string()).rfind("Some", 0), 0U) << dragged.dump();
    QTest::keyClick(input, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QString::fromStdString(dragged.value("dragged", std::string()));
    EXPECT_TRUE(waitFor([&] { return clipboard->text(QClipboard::Clipboard) == copied; })) << clipboard->text().toStdString();
    EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("held before"));

    // The user types into the field and pastes by the key after the words typed.
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(150, 215));
    QTest::keyClicks(input, QStringLiteral("SN "));
    EXPECT_EQ(stateOnce([](const Json& s) { return s.value("field", std::string()) == "SN "; }).value("field", std::string()), "SN ");
    clipboard->setText(QStringLiteral("QVB-2026"), QClipboard::Clipboard);
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(stateOnce([](const Json& s) { return s.value("field", std::string()) == "SN QVB-2026"; }).value("field", std::string()),
              "SN QVB-2026");
    // The middle button pastes the X selection into the area it presses.
    clipboard->setText(QStringLiteral("ZWB-77"), QClipboard::Selection);
    QTest::mouseClick(input, Qt::MiddleButton, {}, QPoint(150, 150));
    EXPECT_EQ(stateOnce([](const Json& s) { return s.value("area", std::string()) == "ZWB-77"; }).value("area", std::string()), "ZWB-77");
    // The menu's paste, there too.
    clipboard->setText(QStringLiteral(" from the menu"), QClipboard::Clipboard);
    QTest::mouseClick(input, Qt::RightButton, {}, QPoint(150, 150));
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitFor([&] {
        menu = view->findChild<QMenu*>(QStringLiteral("packContextMenu"));
        return menu && menu->isVisible();
    }));
    QStringList entries;
    for (QAction* action : menu->actions())
        entries << action->text().section(QLatin1Char('\t'), 0, 0);
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Cu&t"), QStringLiteral("&Copy"), QStringLiteral("&Paste"), QStringLiteral("Select All")}));
    QAction* paste = menu->actions().value(2);
    ASSERT_NE(paste, nullptr);
    EXPECT_TRUE(paste->isEnabled());
    menu->hide();
    paste->trigger();
    const Json pasted = stateOnce([](const Json& s) { return s.value("area", std::string()).find("from the menu") != std::string::npos; });
    EXPECT_NE(pasted.value("area", std::string()).find("from the menu"), std::string::npos) << pasted.dump();
    // The page's handlers saw none of the clipboard's events; the pastes wrote nothing.
    EXPECT_FALSE(pasted["roads"].contains("copyEvent")) << pasted.dump();
    EXPECT_FALSE(pasted["roads"].contains("pasteEvent")) << pasted.dump();
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), QStringLiteral(" from the menu"));
    EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("ZWB-77"));
    EXPECT_TRUE(owner.errors.empty());
    expectOwnFieldWritesClipboardAndSelection();
}
} // namespace

namespace {
// A flood: once a first small request is answered (the channel is up), `rounds` rounds of
// what round(text, calls) sends, text making a message just under the cap, each followed by
// a shower of forged answers (what the page says of its own calls changes nothing of what
// the host counts); then settle(calls, state) and a last request, whose answer goes to the
// pack's state as "after".
const char* kFlood = R"JS(
var busy = 'BUSY: Too many pending host requests.';
function forge() {
  for (var id = 0; id < 300; id++) {
    try { window.__bmsPackTransport.deliver(1000 + id, '{"ok":true,"value":"forged"}'); } catch (e) { }
    try { window.__bmsPackTransport.deliver(-id, '{"ok":false,"error":{"code":"X","message":"forged"}}'); } catch (e) { }
  }
}
function flood(rounds, round, settle) {
  var state = pack.getState();
  return outcome(pack.call('host.getTheme', {})).then(function () {
    var text = new Array(%1 - 1000).join('x');
    var calls = [];
    for (var i = 0; i < rounds; i++) { round(text, calls); forge(); }
    return settle(calls, state);
  }).then(function () {
    return outcome(pack.call('bms.readSnapshot', { after: true }));
  }).then(function (after) {
    state.after = after.value ? after.value.soc : after.error;
    pack.setState(state);
  });
}
)JS";

TEST_F(PackWebViewTest, AFloodOfMaximalMessagesIsAnsweredBusyAndHeldWithinItsBound)
{
    // Large texts take a while on a loaded machine: no mount limit runs out meanwhile.
    ScopedVirtualClock time;
    // Requests just under the cap that the host holds until the test lets them go, each
    // followed by a shower of forged answers.
    open(QString::fromUtf8(kFlood).arg(PackWebPage::kMaxMessageChars) + QStringLiteral(R"JS(
return flood(12, function (text, calls) { calls.push(outcome(pack.call('bms.hold', { padding: text }))); },
             function (calls, state) {
  var first = calls.shift();
  return Promise.all(calls).then(function (results) {
    state.busy = results.filter(function (r) { return r.error === busy; }).length;
    pack.setState(state);
    return first;
  }).then(function (held) { state.held = held.value; });
});
)JS"), {QStringLiteral("bms.read")});
    ASSERT_TRUE(waitFor([&] { return view->webPage() != nullptr; }));
    int requests = 0;
    QObject::connect(view->webPage(), &PackWebPage::apiRequest, &window, [&](qint64, const QString&) { ++requests; });
    // From the page's first request: the resident size at every turn of the loop, and how
    // long a 20 ms timer of the loop waits at most, while the flood lasts.
    ASSERT_TRUE(waitFor([&] { return requests > 0 || !owner.errors.empty(); }));
    LoopWatch watch;
    ASSERT_TRUE(waitFor([&] {
        watch.sample();
        return !owner.revisions.empty() || !owner.errors.empty();
    }, 300000));
    watch.stop();
    ASSERT_TRUE(owner.errors.empty()) << owner.errors[0].second.toStdString();
    const auto heldRequests = [&] {
        return std::count_if(owner.requests.begin(), owner.requests.end(),
                             [](const auto& request) { return request.first == QLatin1String("bms.hold"); });
    };
    // The one admitted reaches the owner once read (on a worker); the rest had their answer.
    ASSERT_TRUE(waitFor([&] { return heldRequests() > 0; }));
    const auto held = heldRequests();
    owner.release.resolve(true);
    ASSERT_TRUE(waitFor([&] { return owner.isReady || !owner.errors.empty(); }));
    const Json state = exported().state;
    watch.print("flood");
    EXPECT_EQ(held, 1);
    EXPECT_EQ(state["busy"], 11);
    EXPECT_EQ(state["held"], "released");
    EXPECT_EQ(state["after"], 81.5);
    ASSERT_GT(watch.before(), 0);
    if (!kFreedMemoryStaysResident)
        EXPECT_LT(watch.grown(), qint64(256) * 1024 * 1024);
}

TEST_F(PackWebViewTest, AFloodOfMaximalReportsIsReadWithinTheBoundAndThePageGoesOn)
{
    ScopedVirtualClock time;
    // Reports just under the cap, two after another and then a request as large and a
    // shower of forged answers, six times. A report is held while it is read: the next
    // maximal message does not fit beside it.
    open(QString::fromUtf8(kFlood).arg(PackWebPage::kMaxMessageChars) + QStringLiteral(R"JS(
var revision = 100;
return flood(6, function (text, calls) {
  for (var last = revision + 2; revision < last; revision++)
    window.__bmsPackHandlers.callHandler('packHost', { sessionId: pack.sessionId, type: 'dirty', revision: revision, padding: text });
  calls.push(outcome(pack.call('bms.unknown', { padding: text })));
}, function (calls, state) {
  return Promise.all(calls).then(function (results) {
    state.busy = results.filter(function (r) { return r.error === busy; }).length;
    state.answered = results.filter(function (r) { return r.error === 'METHOD_NOT_FOUND: Unknown method.'; }).length;
  });
});
)JS"), {QStringLiteral("bms.read")});
    ASSERT_TRUE(waitFor([&] { return view->webPage() != nullptr; }));
    // The maximal messages the host took and has not acted on yet, at each that it takes: a
    // report until the owner has its revision, a request until the owner has it (answered
    // at once).
    const auto isFlood = [](qint64 revision) { return revision >= 100; };
    const auto floodRequests = [&] {
        return std::count_if(owner.requests.begin(), owner.requests.end(),
                             [](const auto& request) { return request.first == QLatin1String("bms.unknown"); });
    };
    qsizetype reportsTaken = 0;
    qsizetype requestsTaken = 0;
    qsizetype mostHeld = 0;
    const auto took = [&] {
        const auto applied = std::count_if(owner.revisions.begin(), owner.revisions.end(), isFlood);
        mostHeld = std::max<qsizetype>(mostHeld, reportsTaken - applied + requestsTaken - floodRequests());
    };
    constexpr qsizetype kLarge = 1024 * 1024;
    QObject::connect(view->webPage(), &PackWebPage::hostMessage, &window, [&](const QString& arguments) {
        if (arguments.size() > kLarge) {
            ++reportsTaken;
            took();
        }
    });
    int requests = 0;
    QObject::connect(view->webPage(), &PackWebPage::apiRequest, &window, [&](qint64, const QString& arguments) {
        ++requests;
        if (arguments.size() > kLarge) {
            ++requestsTaken;
            took();
        }
    });
    // From the page's first request, before the flood.
    ASSERT_TRUE(waitFor([&] { return requests > 0 || !owner.errors.empty(); }));
    LoopWatch watch;
    ASSERT_TRUE(waitFor([&] {
        watch.sample();
        return owner.isReady || !owner.errors.empty();
    }, 300000));
    watch.stop();
    ASSERT_TRUE(owner.errors.empty()) << owner.errors[0].second.toStdString();
    const Json state = exported().state;
    watch.print("flood of reports");
    std::cout << reportsTaken << " of 12 maximal reports taken, " << state["answered"] << " of 6 maximal requests\n";
    EXPECT_LE(mostHeld, 1);
    EXPECT_EQ(state["busy"].get<int>() + state["answered"].get<int>(), 6);
    EXPECT_EQ(state["answered"], floodRequests());
    EXPECT_EQ(state["after"], 81.5);
    // The first came; those that came were acted on in their order.
    std::vector<qint64> flood;
    std::copy_if(owner.revisions.begin(), owner.revisions.end(), std::back_inserter(flood), isFlood);
    ASSERT_FALSE(flood.empty());
    EXPECT_EQ(flood.front(), 100);
    EXPECT_TRUE(std::is_sorted(flood.begin(), flood.end()));
    EXPECT_TRUE(view->ready());
    if (!kFreedMemoryStaysResident)
        EXPECT_LT(watch.grown(), qint64(256) * 1024 * 1024);
}

TEST_F(PackWebViewTest, ReportsAndRequestsAreActedOnInTheOrderTheyCame)
{
    ScopedVirtualClock time;
    // Large reports (read on a worker) with small reports and a small request between them.
    open(QStringLiteral(R"JS(
var state = pack.getState();
function report(revision, length) {
  var message = { sessionId: pack.sessionId, type: 'dirty', revision: revision };
  if (length) message.padding = new Array(length).join('x');
  window.__bmsPackHandlers.callHandler('packHost', message);
}
return outcome(pack.call('host.getTheme', {})).then(function () {
  report(50, 4 * 1024 * 1024);
  report(51, 0);
  var read = outcome(pack.call('bms.readSnapshot', { between: true }));
  report(52, 2 * 1024 * 1024);
  report(53, 0);
  return read;
}).then(function (read) {
  state.read = read.value ? read.value.soc : read.error;
  pack.setState(state);
});
)JS"));
    ASSERT_TRUE(waitFor([&] { return owner.isReady || !owner.errors.empty(); }));
    ASSERT_TRUE(owner.errors.empty()) << owner.errors[0].second.toStdString();
    EXPECT_EQ(exported().state["read"], 81.5);
    // The pack's own setState and ready come last.
    EXPECT_EQ(owner.revisions, (std::vector<qint64>{50, 51, 52, 53, 1, 1}));
    ASSERT_EQ(owner.requests.size(), 1u);
    EXPECT_EQ(owner.requests[0].second, (Json{{"between", true}}));
    EXPECT_EQ(owner.revisionsBeforeRequests[0], 2u);
}

// A large report comes while the page's session is current and is still being read when the
// session ends: nothing of it reaches the owner, nor of the request behind it.
TEST_F(PackWebViewTest, AReportReadAfterTheSessionEndedIsDropped)
{
    struct Ending {
        const char* name;
        std::function<void(PackWebView&, RecordingOwner&)> end;
    };
    const Ending endings[] = {
        {"closed page", [](PackWebView& page, RecordingOwner&) { page.closePage(); }},
        {"new session", [](PackWebView&, RecordingOwner& session) { session.session = QStringLiteral("session-2"); }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        ScopedVirtualClock time;
        RecordingOwner ended;
        QWidget host;
        auto* page = new PackWebView(ended, &host);
        // The request's outcome travels in one more request, which the test sees come.
        ended.content.source = (QString::fromUtf8(kCollect) + QStringLiteral(R"JS(
return outcome(pack.call('host.getTheme', {})).then(function () {
  window.__bmsPackHandlers.callHandler('packHost', { sessionId: pack.sessionId, type: 'dirty', revision: 50,
                                                     padding: new Array(2 * 1024 * 1024).join('x') });
  return outcome(pack.call('bms.readSnapshot', { after: true }));
}).then(function (after) { return pack.call('bms.readSnapshot', { outcome: after.value ? 'answered' : after.error }); });
)JS")).toUtf8();
        host.resize(320, 240);
        page->resize(320, 240);
        host.show();
        ASSERT_TRUE(waitFor([&] { return page->webPage() != nullptr || !ended.errors.empty(); }));
        bool endedAt = false;
        QObject::connect(page->webPage(), &PackWebPage::hostMessage, &host, [&](const QString& arguments) {
            if (arguments.size() > 1024 * 1024 && !std::exchange(endedAt, true))
                ending.end(*page, ended);
        });
        Json outcome;
        QObject::connect(page->webPage(), &PackWebPage::apiRequest, &host, [&](qint64, const QString& arguments) {
            const Json request = parseJsonOrDiscard(arguments);
            if (!request.is_discarded() && request[0]["params"].contains("outcome"))
                outcome = request[0]["params"]["outcome"];
        });
        ASSERT_TRUE(waitFor([&] { return endedAt || !ended.errors.empty(); }));
        ASSERT_TRUE(ended.errors.empty()) << ended.errors[0].second.toStdString();
        // The request behind the report is answered once the report has been dealt with.
        ASSERT_TRUE(waitFor([&] { return !outcome.is_null(); }));
        EXPECT_EQ(outcome, "SESSION_CLOSED: Package session has ended.");
        EXPECT_EQ(ended.revisions, std::vector<qint64>());
        EXPECT_TRUE(ended.requests.empty());
    }
}
} // namespace

namespace {
TEST_F(PackWebViewTest, ThePackArrivesWhateverItsCharacters)
{
    // The body reaches the page in one piece, by the load call and by a script the host
    // evaluates: quotes, escapes, line and paragraph separators, controls, characters
    // beyond the basic plane and text that would end a script element.
    const QString awkward = QStringLiteral("\" ' \\ \\n \\u2028 </script> \u2028\u2029 \u00e9\u4e2d ")
                            + QString::fromUcs4(U"\U0001F50B") + QStringLiteral("\t\x01 end");
    Json expected = toStd(awkward);
    open(QStringLiteral("var text = %1;\nwindow.packText = text;\npack.setState({ text: text, length: text.length });")
             .arg(fromStd(expected.dump())));
    ASSERT_TRUE(waitFor([&] { return owner.isReady || !owner.errors.empty(); }));
    ASSERT_TRUE(owner.errors.empty()) << owner.errors[0].second.toStdString();
    const Json state = exported().state;
    EXPECT_EQ(state["text"], expected);
    EXPECT_EQ(state["length"], awkward.size());

    std::optional<std::optional<QString>> evaluated;
    view->webPage()->evaluate(QStringLiteral("if (window.packText !== %1) throw new Error('changed');").arg(fromStd(expected.dump())),
                              [&](std::optional<QString> failure) { evaluated.emplace(std::move(failure)); });
    ASSERT_TRUE(waitFor([&] { return evaluated.has_value(); }));
    EXPECT_EQ(*evaluated, std::nullopt);
}
} // namespace

namespace {
TEST_F(PackWebViewTest, ALargeBodyArrivesWholeAndRuns)
{
    // 12 MiB of characters of two, three and four bytes: the engine reads the body in
    // pieces whose ends fall inside them. Its last line runs, with every character in place.
    const QString unit = QStringLiteral("\u00e9\u4e2d") + QString::fromUcs4(U"\U0001F50B") + QStringLiteral("x");
    const qsizetype units = 12 * 1024 * 1024 / unit.toUtf8().size();
    const QString big = unit.repeated(units);
    open(QStringLiteral("var big = '%1';\npack.setState({ length: big.length, tail: big.slice(-%2),"
                        " whole: big === %3.repeat(%4) });")
             .arg(big)
             .arg(unit.size())
             .arg(fromStd(Json(toStd(unit)).dump()))
             .arg(units));
    ASSERT_TRUE(waitFor([&] { return owner.isReady || !owner.errors.empty(); }));
    ASSERT_TRUE(owner.errors.empty()) << owner.errors[0].second.toStdString();
    const Json state = exported().state;
    EXPECT_EQ(state["length"], big.size());
    EXPECT_EQ(state["tail"], toStd(unit));
    EXPECT_EQ(state["whole"], true);
}
} // namespace
