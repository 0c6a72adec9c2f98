#include "pack_web_engine_page.h"

#include "pack_page_transport.h"
#include "pack_scheme_handler.h"
#include "script_literal.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <QCoreApplication>
#include <QFile>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>

#include "pack_context_menu.h"
#include "pack_view_refusals.h"
#include "view/pages/script/pack_engine_switches.h"

Q_LOGGING_CATEGORY(lcPackPage, "quorvane.pack.page")

namespace {
// The page loads from text and reaches nothing: every request other than the page itself
// and data the page made (data:, blob:) is blocked before it leaves the engine; the pack
// scheme is the host's own (PackSchemeHandler).
class PackRequestInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QString scheme = info.requestUrl().scheme();
        if (scheme != QLatin1String("data") && scheme != QLatin1String("blob") && scheme != QLatin1String("about")
            && scheme != QLatin1String(PackSchemeHandler::kScheme))
            info.block(true);
    }
};

// The engine's switches that leave pack pages no network of their own, taken when the
// engine starts. The request filter sees only what the page loads; WebRTC (STUN and TURN,
// over UDP and TCP) and the network service's own connections (preconnects) go past it.
// WebRTC may use no UDP that does not go through a proxy, and every connection of the
// engine goes to a proxy that nothing can reach: the limited broadcast address, which
// takes no TCP connection. Loopback goes through it too: by default the engine would
// reach 127.0.0.1 and localhost directly. The program's own network code is Qt Network
// and sockets of its own, never the engine; pages, data: and blob: need no network.
const char* const kEngineNetworkSwitches[] = {
    "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
    "--proxy-server=http://255.255.255.255:9",
    "--proxy-bypass-list=<-loopback>",
};

// The engine reads its switches from QTWEBENGINE_CHROMIUM_FLAGS when that is set, else
// from the program's arguments after --webEngineArgs: the ones given there are kept (but
// those that would undo ours, in any spelling the engine takes), and ours come after them,
// where they win over any of the same name.
void closeEngineNetwork()
{
    static const char* const variable = "QTWEBENGINE_CHROMIUM_FLAGS";
    QStringList given;
    if (qEnvironmentVariableIsSet(variable)) {
        given = PackEngineSwitches::splitFlags(qEnvironmentVariable(variable));
    } else {
        const QStringList arguments = QCoreApplication::arguments();
        const qsizetype marker = arguments.indexOf(
            QRegularExpression(QStringLiteral("--webEngineArgs"), QRegularExpression::CaseInsensitiveOption));
        if (marker >= 0)
            given = arguments.mid(marker + 1);
    }
    QStringList ours;
    for (const char* name : kEngineNetworkSwitches)
        ours.append(QLatin1String(name));
    qputenv(variable, PackEngineSwitches::joinFlags(PackEngineSwitches::closed(given, ours)).toLocal8Bit());
}

// As the engine starts it asks Qt whether OpenGL may render on threads of its own, and Qt
// finds out on X by making a context on an offscreen surface, which loads the GL driver on
// the UI thread (Mesa's swrast_dri.so: about 60 MB and a third of a second, the window
// frozen meanwhile). Nothing here renders OpenGL, on any thread: the window is raster drawn
// and the engine composes in software. Qt's switch for skipping that check is set unless
// the user set it; the answer without it is Qt's default, yes.
void skipThreadedGlProbe()
{
    static const char* const variable = "QT_OPENGL_NO_SANITY_CHECK";
    if (!qEnvironmentVariableIsSet(variable))
        qputenv(variable, "1");
}

// One off-the-record profile for every pack page: nothing is written to disk.
QWebEngineProfile* packProfile()
{
    static QWebEngineProfile* profile = [] {
        closeEngineNetwork();
        // The engine's view composes its frames in software and draws them as any widget
        // does. Handed over as OpenGL textures they would make the whole window compose
        // through OpenGL: its native window made again (black on screen for a frame) as
        // the first page came, every later redraw of every page through the GL compositor
        // (in software on a machine without a GPU: ten times the CPU), and on a display
        // without OpenGL no page at all. The pages are forms and figures: no GPU needed.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        skipThreadedGlProbe();
        PackSchemeHandler::registerScheme();
        auto* p = new QWebEngineProfile(QCoreApplication::instance());
        PackSchemeHandler::of(p);
        p->setUrlRequestInterceptor(new PackRequestInterceptor(p));
        p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        p->setSpellCheckEnabled(false);
        QWebEngineSettings* s = p->settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
        s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
        s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
        return p;
    }();
    return profile;
}

// The engine carries no network for pack pages (closeEngineNetwork); this is the second
// layer, in the page's own language. WebRTC's constructors are gone from every frame's
// window before the page's first script. A blank frame the page makes gets no document
// script from the engine, so each frame the script runs in strips such a frame's window
// before the page can reach it: through the frame elements, after every DOM insertion, and
// ahead of the page's own listeners of the events an insertion fires. Every function the
// script calls later is one it took before the page ran (Reflect.apply, never .call on a
// prototype the page may have replaced), and every descriptor it defines has no prototype
// (one inherited "get" would turn it into an accessor).
// The page's messages to the host go through PackPageTransport, in the main frame only.
QString pageGuardScript()
{
    return QStringLiteral(R"JS((function () {
  'use strict';
  var apply = Reflect.apply;
  var define = Object.defineProperty;
  var describe = Object.getOwnPropertyDescriptor;
  var names = ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel', 'RTCIceCandidate',
    'RTCSessionDescription', 'RTCRtpTransceiver', 'RTCRtpSender', 'RTCRtpReceiver', 'RTCDtlsTransport',
    'RTCIceTransport', 'RTCSctpTransport', 'RTCCertificate', 'RTCDTMFSender', 'RTCPeerConnectionIceEvent',
    'RTCDataChannelEvent', 'RTCTrackEvent'];
  var armed = new WeakSet();
  var isArmed = WeakSet.prototype.has;
  var markArmed = WeakSet.prototype.add;
  var listen = EventTarget.prototype.addEventListener;
  function strip(win) {
    try {
      for (var i = 0; i < names.length; i++) {
        var current = describe(win, names[i]);
        if (!current || current.configurable)
          define(win, names[i], { __proto__: null, value: undefined, writable: false, configurable: false });
      }
      arm(win);
    } catch (e) { }
  }

  var lengthProperty = describe(window, 'length') || describe(Window.prototype, 'length');
  var frameCount = lengthProperty && lengthProperty.get ? lengthProperty.get : function () { return this.length; };
  function stripFrames(win) {
    try {
      var count = apply(frameCount, win, []);
      for (var i = 0; i < count; i++) { strip(win[i]); stripFrames(win[i]); }
    } catch (e) { }
  }
  function afterward(run) {
    return function () {
      try { return apply(run, this, arguments); } finally { stripAll(); }
    };
  }
  function wrapMethod(type, name) {
    var found = type && describe(type.prototype, name);
    if (found && typeof found.value === 'function')
      define(type.prototype, name, { __proto__: null, value: afterward(found.value), writable: true, configurable: true });
  }
  function wrapSetter(type, name) {
    var found = type && describe(type.prototype, name);
    if (found && found.set)
      define(type.prototype, name, { __proto__: null, get: found.get, set: afterward(found.set), configurable: true });
  }
  // The window or document a frame element gives is stripped too: a frame in a shadow
  // tree is none of the window's frames.
  var viewOf = describe(Document.prototype, 'defaultView').get;
  function stripReached(value) {
    if (value) {
      var view;
      try { view = apply(viewOf, value, []); } catch (e) { view = value; }
      strip(view);
    }
    return value;
  }
  function wrapGetter(type, name) {
    var found = type && describe(type.prototype, name);
    var get = found && found.get;
    if (get)
      define(type.prototype, name, { __proto__: null, get: function () {
        stripAll();
        return stripReached(apply(get, this, []));
      }, set: found.set, configurable: true });
  }
  function wrapFrameMethod(type, name) {
    var found = type && describe(type.prototype, name);
    var run = found && found.value;
    if (typeof run === 'function')
      define(type.prototype, name, { __proto__: null, value: function () {
        stripAll();
        return stripReached(apply(run, this, arguments));
      }, writable: true, configurable: true });
  }
  var insertions = [['Node', ['appendChild', 'insertBefore', 'replaceChild']],
    ['Element', ['append', 'prepend', 'before', 'after', 'replaceWith', 'replaceChildren', 'insertAdjacentElement',
                 'insertAdjacentHTML', 'setHTMLUnsafe']],
    ['CharacterData', ['before', 'after', 'replaceWith']],
    ['DocumentType', ['before', 'after', 'replaceWith']],
    ['Document', ['append', 'prepend', 'replaceChildren']],
    ['DocumentFragment', ['append', 'prepend', 'replaceChildren']],
    ['ShadowRoot', ['setHTMLUnsafe']],
    ['Range', ['insertNode', 'surroundContents']]];
  var frameTypes = ['HTMLIFrameElement', 'HTMLFrameElement', 'HTMLObjectElement', 'HTMLEmbedElement'];
  // The frames in shadow trees, which no window lists: every shadow root made through
  // attachShadow is kept (weakly), and its frames are stripped with the window's.
  var roots = [];
  var weakRef = typeof WeakRef === 'function' ? WeakRef : null;
  var deref = weakRef ? weakRef.prototype.deref : null;
  var frameQuery = DocumentFragment.prototype.querySelectorAll;
  var listLength = describe(NodeList.prototype, 'length').get;
  var frameWindows = [];
  for (var f = 0; f < frameTypes.length; f++) {
    var frameWindow = window[frameTypes[f]] && describe(window[frameTypes[f]].prototype, 'contentWindow');
    if (frameWindow && frameWindow.get) frameWindows[frameWindows.length] = frameWindow.get;
  }
  function windowOfFrame(element) {
    for (var i = 0; i < frameWindows.length; i++) {
      try { return apply(frameWindows[i], element, []); } catch (e) { }
    }
    return null;
  }
  function stripShadowFrames() {
    var kept = [];
    for (var i = 0; i < roots.length; i++) {
      var root = weakRef ? apply(deref, roots[i], []) : roots[i];
      if (!root) continue;
      kept[kept.length] = roots[i];
      try {
        var found = apply(frameQuery, root, ['iframe,frame,object,embed']);
        var count = apply(listLength, found, []);
        for (var j = 0; j < count; j++) {
          var inner = windowOfFrame(found[j]);
          if (inner) { strip(inner); stripFrames(inner); }
        }
      } catch (e) { }
    }
    roots = kept;
  }
  function stripAll() { stripFrames(window); stripShadowFrames(); }
  function wrapAttachShadow(type) {
    var found = type && describe(type.prototype, 'attachShadow');
    var run = found && found.value;
    if (typeof run === 'function')
      define(type.prototype, 'attachShadow', { __proto__: null, value: function () {
        var root = apply(run, this, arguments);
        roots[roots.length] = weakRef ? new weakRef(root) : root;
        return root;
      }, writable: true, configurable: true });
  }

  // No picker of the page's date and time inputs opens (the engine shows each in a window
  // of its own): showPicker refuses, and the clicks and keys that would open one do nothing.
  var pickerTypes = ['date', 'time', 'datetime-local', 'month', 'week'];
  var inputType = describe(HTMLInputElement.prototype, 'type').get;
  var eventTarget = describe(Event.prototype, 'target').get;
  var preventDefault = Event.prototype.preventDefault;
  var stopNow = Event.prototype.stopImmediatePropagation;
  var keyOf = describe(KeyboardEvent.prototype, 'key').get;
  var altOf = describe(KeyboardEvent.prototype, 'altKey').get;
  var indexOf = Array.prototype.indexOf;
  var lower = String.prototype.toLowerCase;
  var toText = String;
  var domException = DOMException;
  function hasPicker(element) {
    try { return apply(indexOf, pickerTypes, [apply(inputType, element, [])]) >= 0; } catch (e) { return false; }
  }
  function wrapShowPicker(type) {
    var found = type && describe(type.prototype, 'showPicker');
    var run = found && found.value;
    if (typeof run === 'function')
      define(type.prototype, 'showPicker', { __proto__: null, value: function () {
        if (hasPicker(this)) throw new domException('Pickers are not available to packs.', 'NotAllowedError');
        return apply(run, this, arguments);
      }, writable: true, configurable: true });
  }
  function refusePickerClick(event) {
    if (hasPicker(apply(eventTarget, event, []))) apply(preventDefault, event, []);
  }
  function refusePickerKey(event) {
    var key = apply(keyOf, event, []);
    if ((key === 'F4' || (apply(altOf, event, []) && (key === 'ArrowDown' || key === 'ArrowUp')))
        && hasPicker(apply(eventTarget, event, [])))
      apply(preventDefault, event, []);
  }

  // The clipboard is none of the page's (the program refuses the engine every read and write
  // but for the user's own copy, cut and paste): no script copies, cuts or pastes, and the
  // clipboard events never reach the page's handlers. The user's paste goes on into the field.
  function wrapExecCommand(type) {
    var found = type && describe(type.prototype, 'execCommand');
    var run = found && found.value;
    if (typeof run === 'function')
      define(type.prototype, 'execCommand', { __proto__: null, value: afterward(function (command) {
        var name = apply(lower, toText(command), []);
        if (name === 'copy' || name === 'cut' || name === 'paste') return false;
        return apply(run, this, arguments);
      }), writable: true, configurable: true });
  }
  function refuseClipboard(event) {
    apply(stopNow, event, []);
  }

  // document.open takes away every listener of the document and its window: they are
  // given again before the page has them back. A write to a document no parser writes
  // into opens it first (as the write would), so that no frame it makes finds them gone.
  var readyState = describe(Document.prototype, 'readyState').get;
  function listenOn(doc) {
    for (var m = 0; m < insertionEvents.length; m++)
      apply(listen, doc, [insertionEvents[m], function () { stripAll(); }, true]);
    var view = apply(viewOf, doc, []);
    if (!view) return;
    apply(listen, view, ['click', refusePickerClick, true]);
    apply(listen, view, ['keydown', refusePickerKey, true]);
    // A copy left to run its course copies what the user selected; one the page's handler
    // cancelled would write what the handler put in.
    var clipboardEvents = ['copy', 'cut', 'paste', 'beforecopy', 'beforecut', 'beforepaste'];
    for (var c = 0; c < clipboardEvents.length; c++) apply(listen, view, [clipboardEvents[c], refuseClipboard, true]);
  }
  function wrapOpen(type) {
    var found = type && describe(type.prototype, 'open');
    var run = found && found.value;
    if (typeof run !== 'function') return;
    var open = function () {
      try { return apply(run, this, arguments); } finally { try { listenOn(this); } catch (e) { } stripAll(); }
    };
    define(type.prototype, 'open', { __proto__: null, value: open, writable: true, configurable: true });
    return open;
  }
  function wrapWrite(type, name, open) {
    var found = type && describe(type.prototype, name);
    var run = found && found.value;
    if (typeof run === 'function' && open)
      define(type.prototype, name, { __proto__: null, value: afterward(function () {
        if (apply(readyState, this, []) !== 'loading') apply(open, this, []);
        return apply(run, this, arguments);
      }), writable: true, configurable: true });
  }
  var insertionEvents = ['load', 'DOMNodeInserted', 'DOMNodeInsertedIntoDocument', 'DOMSubtreeModified',
                         'DOMContentLoaded'];
  // The wrappers in a frame's realm, this one's or one of its blank frames' (which the
  // engine gives no document script): each strips every frame below this window.
  function arm(win) {
    // Once per document: a frame that navigates has a realm of its own again.
    var key = win.document;
    if (apply(isArmed, armed, [key])) return;
    apply(markArmed, armed, [key]);
    for (var i = 0; i < insertions.length; i++)
      for (var j = 0; j < insertions[i][1].length; j++) wrapMethod(win[insertions[i][0]], insertions[i][1][j]);
    wrapSetter(win.Element, 'innerHTML');
    wrapSetter(win.Element, 'outerHTML');
    wrapSetter(win.ShadowRoot, 'innerHTML');
    for (var k = 0; k < frameTypes.length; k++) {
      wrapGetter(win[frameTypes[k]], 'contentWindow');
      wrapGetter(win[frameTypes[k]], 'contentDocument');
      wrapFrameMethod(win[frameTypes[k]], 'getSVGDocument');
    }
    wrapAttachShadow(win.Element);
    wrapShowPicker(win.HTMLInputElement);
    wrapExecCommand(win.Document);
    var open = wrapOpen(win.Document);
    wrapWrite(win.Document, 'write', open);
    wrapWrite(win.Document, 'writeln', open);
    var clipboard = win.Navigator && describe(win.Navigator.prototype, 'clipboard');
    if (clipboard && clipboard.configurable)
      define(win.Navigator.prototype, 'clipboard', { __proto__: null, value: undefined, writable: false, configurable: false });
    listenOn(win.document);
  }
  strip(window);
  var topFrame = window === window.top;

  // The engine asks the host about the page's navigations, except one to about:blank,
  // which it commits at once: every navigation away that the page or one of its frames
  // starts is cancelled here, before it reaches the engine. Those within the document
  // (fragments, history entries of its own) stay the page's.
  var navigation = window.navigation;
  if (topFrame && navigation)
    navigation.addEventListener('navigate', function (event) {
      if (!event.destination.sameDocument && event.cancelable) event.preventDefault();
    });
})();)JS");
}

// The address the page's text is shown under. Without one the page's origin is opaque, and
// the engine fires no navigation events in such a page (see pageGuardScript). Each page
// gets a host of its own under ".invalid", which never resolves: no two pages share an
// origin, so none reaches what another stored, as with opaque origins. Nothing is ever
// fetched from it: the request filter blocks every http request.
QUrl pageAddress()
{
    QRandomGenerator* random = QRandomGenerator::system();
    const QString host = QStringLiteral("p%1%2")
                             .arg(random->generate64(), 16, 16, QLatin1Char('0'))
                             .arg(random->generate64(), 16, 16, QLatin1Char('0'));
    return QUrl(QStringLiteral("http://%1.invalid/").arg(host));
}

// The style sheet adopted by the document as soon as it exists, so that it applies as if
// the page's text held it. In the page's text the font faces would travel inside the data
// URL the engine loads the text from, which it copies and scans many times over (most of a
// second per megabyte). Built once per process: every page has the same styles.
QString documentStylesScript(const QString& styles)
{
    static QString madeFor;
    static QString script;
    if (!styles.isSharedWith(madeFor) && styles != madeFor) {
        script = QStringLiteral("(function (text) { try { var sheet = new CSSStyleSheet(); sheet.replaceSync(text);"
                                " document.adoptedStyleSheets = [sheet]; } catch (e) { } })(")
                 + scriptLiteral(styles) + QStringLiteral(");");
        madeFor = styles;
    }
    return script;
}

// What a guarded script ends with: true once it has run, or its exception's text.
const QLatin1String kGuardEnd("; return true; } catch (e) { return String(e && e.message !== undefined ? e.message : e)"
                              " || 'Script error'; } })()");

// The script that evaluates a text at global scope and returns true, or its exception's text.
QString guardedScript(const QString& script)
{
    return QStringLiteral("(function () { try { (0, eval)(") + scriptLiteral(script) + QStringLiteral(")") + kGuardEnd;
}

// The answer of a guarded script to what done expects.
void reportGuarded(const QVariant& result, const PackWebPage::ScriptDone& done)
{
    if (result.typeId() == QMetaType::Bool && result.toBool())
        done(std::nullopt);
    else if (result.typeId() == QMetaType::QString)
        done(result.toString());
    else
        done(QStringLiteral("Script evaluation did not complete."));
}
} // namespace

// The page: navigation only to the text it was given, while that is allowed; no windows,
// no permissions, no file choosers, no protocol handlers.
class PackEnginePage final : public QWebEnginePage {
public:
    explicit PackEnginePage(QObject* parent) : QWebEnginePage(packProfile(), parent)
    {
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                    setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                });
        connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
                [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
                [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    }

    bool navigationOpen = true;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        return navigationOpen && isMainFrame
               && (url.scheme() == QLatin1String("data") || url == QUrl(QStringLiteral("about:blank")));
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
    // The page's dialogs never reach the user: the base class would open a modal message
    // box over the program, which the page can open again and again. The engine asks the
    // leave-page question of beforeunload through javaScriptConfirm too.
    void javaScriptAlert(const QUrl&, const QString& message) override
    {
        if (_alertsLogged == kAlertsLogged)
            return;
        if (++_alertsLogged == kAlertsLogged)
            qCInfo(lcPackPage) << "Further alerts of this pack page are not logged.";
        else
            qCInfo(lcPackPage).noquote() << "Pack page alert:" << message.left(kAlertTextLogged);
    }
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }

private:
    // A page may alert in a loop: the log keeps the first few, each cut short.
    static constexpr int kAlertsLogged = 20;
    static constexpr qsizetype kAlertTextLogged = 200;
    int _alertsLogged = 0;
};

PackWebEnginePage::PackWebEnginePage(QWidget* parent) : PackWebPage(parent)
{
    _view = new QWebEngineView(parent);
    new PackContextMenu(_view);
    new PackViewRefusals(_view);
    _page = new PackEnginePage(_view);
    _view->setPage(_page);

    _transport = new PackPageTransport(_page);

    // Before anything of the page runs, in every frame: no WebRTC.
    QWebEngineScript guardScript;
    guardScript.setName(QStringLiteral("packguard"));
    guardScript.setSourceCode(pageGuardScript());
    guardScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
    guardScript.setWorldId(QWebEngineScript::MainWorld);
    guardScript.setRunsOnSubFrames(true);
    _page->scripts().insert(guardScript);

    // The page's side of the transport, ahead of the page's own scripts.
    _page->scripts().insert(_transport->pageScript());

    connect(_transport, &PackPageTransport::hostMessage, this, &PackWebPage::hostMessage);
    connect(_transport, &PackPageTransport::apiRequest, this, &PackWebPage::apiRequest);
    connect(_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        // Once navigation is closed, a navigation that starts is refused (it ends stopped or
        // failed, and the page stays as it was). One that the engine commits all the same
        // has replaced the pack page with another: that ends the pack page.
        if (!_page->navigationOpen) {
            if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus && !_navigatedAway) {
                _navigatedAway = true;
                Q_EMIT loadFailed(QStringLiteral("The page navigated away."));
            }
            return;
        }
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
            Q_EMIT loadFinished();
        // A navigation we refused ends as an aborted load: not a failure of the page.
        else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.errorCode() != -3)
            Q_EMIT loadFailed(info.errorString().isEmpty() ? QStringLiteral("Page load failed.") : info.errorString());
    });
    connect(_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int) { Q_EMIT processTerminated(); });
}

PackWebEnginePage::~PackWebEnginePage()
{
    // The view owns the engine page (and the page its transport).
    delete _view.data();
}

QWidget* PackWebEnginePage::view() const { return _view; }

void PackWebEnginePage::setContent(const QString& html, const QString& documentStyles)
{
    if (!documentStyles.isEmpty()) {
        QWebEngineScript styles;
        styles.setName(QStringLiteral("packstyles"));
        styles.setSourceCode(documentStylesScript(documentStyles));
        styles.setInjectionPoint(QWebEngineScript::DocumentCreation);
        styles.setWorldId(QWebEngineScript::MainWorld);
        styles.setRunsOnSubFrames(false);
        _page->scripts().insert(styles);
    }
    _page->setHtml(html, pageAddress());
}

void PackWebEnginePage::closeNavigation() { _page->navigationOpen = false; }

void PackWebEnginePage::evaluate(const QString& script, ScriptDone done)
{
    _page->runJavaScript(guardedScript(script), QWebEngineScript::MainWorld,
                         [done](const QVariant& result) { reportGuarded(result, done); });
}

void PackWebEnginePage::evaluateCall(const QString& function, QByteArray valueJson, QByteArray text, ScriptDone done)
{
    _transport->serveCall(function, std::move(valueJson), std::move(text), std::move(done));
}

void PackWebEnginePage::answerApi(qint64 callId, const QString& replyJson) { _transport->answer(callId, replyJson); }

extern "C" Q_DECL_EXPORT PackWebPage* quorvaneCreatePackWebPage(QWidget* parent)
{
    return new PackWebEnginePage(parent);
}

extern "C" Q_DECL_EXPORT bool quorvaneStartPackWebEngine()
{
    // The profile starts the engine, which holds the UI thread for a good while.
    packProfile();
    return true;
}

extern "C" Q_DECL_EXPORT void quorvanePreparePackPageStyles(const QString& documentStyles)
{
    documentStylesScript(documentStyles);
}
