#include "view/pages/script/pack_web_view.h"

#include <stdexcept>
#include <utility>

#include <QApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QStackedLayout>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include "core/background_job.h"
#include "core/fire_and_forget.h"
#include "core/freed_memory.h"
#include "core/timeout_error.h"
#include "generated/app_localizations.h"
#include "model/bms_script/pack_host_exception.h"
#include "view/app_theme.h"
#include "view/pages/script/pack_host_environment.h"
#include "view/pages/script/pack_page_assets.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_loading_state.h"
#include "view/widgets/app_spinner.h"

static_assert(PackPageMessage::kMaxChars == PackWebPage::kMaxMessageChars, "the page and its messages share one limit");

// A report as the view acts on it, with what its type carries taken out where it was read.
struct PackWebView::ReadReport {
    PackPageReport report; // without its message
    std::optional<PackStateSnapshot> snapshot; // of an "export"
    QString errorText; // of an "error"
};

namespace {
// The longest message read on the UI thread. A longer one is read on a worker: reading a
// maximal one takes the better part of a second, several seconds when it is all small
// values, and as long again to copy and to free its tree.
constexpr qsizetype kReadInPlaceChars = 64 * 1024;

// Reads the text in place when it is short, else on a worker, where the text is let go of
// too (and what a refused one had read of it), and the memory freed goes back to the system.
template<typename T>
QCoro::Task<T> readText(QString text, std::function<T(const QString&)> read)
{
    if (text.size() <= kReadInPlaceChars)
        co_return read(text);
    BackgroundJob::Job<T> job = [text = std::move(text), read = std::move(read)](const BackgroundJob::Progress&) mutable {
        const auto released = qScopeGuard([&text] {
            text = QString();
            returnFreedMemory();
        });
        return read(text);
    };
    co_return co_await BackgroundJob::run<T>(std::move(job));
}

// Lets go of what was read from a text of that length: when it is long, on a thread of the
// pool, as a large tree takes about as long to free as to read.
template<typename T>
void letGo(T value, qsizetype chars)
{
    if (chars <= kReadInPlaceChars)
        return;
    QThreadPool::globalInstance()->start([held = std::make_shared<T>(std::move(value))]() mutable {
        held.reset();
        returnFreedMemory();
    });
}

QString webJsonText(const Json& value) { return fromStd(value.dump(-1, ' ', false, Json::error_handler_t::replace)); }

using ScriptStart = std::function<void(PackWebPage& web, PackWebPage::ScriptDone done)>;

// Runs a script in the page and completes when it has run; throws its failure.
QCoro::Task<void> runIn(QPointer<PackWebPage> web, ScriptStart start)
{
    if (!web)
        throw std::runtime_error("The page is closed.");
    AsyncOneShot<std::optional<QString>> done;
    // A page that goes first drops the engine's answer: the wait ends with the page.
    QObject context;
    QObject::connect(web, &QObject::destroyed, &context,
                     [done]() mutable { done.resolve(QStringLiteral("The page is closed.")); });
    start(*web, [done](std::optional<QString> failure) mutable { done.resolve(std::move(failure)); });
    const auto result = co_await done.wait();
    if (result && *result)
        throw std::runtime_error((*result)->toStdString());
}

QCoro::Task<void> evaluateIn(QPointer<PackWebPage> web, QString script)
{
    ScriptStart start = [script](PackWebPage& page, PackWebPage::ScriptDone done) { page.evaluate(script, std::move(done)); };
    co_await runIn(std::move(web), std::move(start));
}

// The pack as the page's load call takes it: the payload's JSON without the body, and the
// body as the UTF-8 text the package keeps (shared, not copied), which the page puts in its
// place (its key stays where it is). The page reads the body as text, never as a literal in a script, which the engine scanned four
// times over (1.3 s for 16 MiB); made on a thread of its own.
struct LoadPayload {
    QString session;
    QByteArray source;
    Json metadata;
    Json persistentConfig;
    QString locale;
    Json capabilities;
    Json environment;

    struct Encoded {
        QByteArray valueJson;
        QByteArray source;
    };
    Encoded encoded() const
    {
        Json payload = Json::object();
        payload["sessionId"] = toStd(session);
        payload["source"] = "";
        payload["metadata"] = metadata;
        payload["persistentConfig"] = persistentConfig;
        payload["locale"] = toStd(locale);
        payload["platform"] = "windows";
        payload["capabilities"] = capabilities;
        payload["environment"] = environment;
        return {QByteArray::fromStdString(payload.dump(-1, ' ', false, Json::error_handler_t::replace)), source};
    }
};

// A centred cover in the page colour with a spinner, until the page reports ready.
class PageCover final : public QWidget {
public:
    explicit PageCover(QWidget* parent) : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new AppSpinner(32, AppColorToken::accent, this), 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppTheme::current().pageBackground);
    }
};
} // namespace

Millis PackWebView::s_mountLimit = PackWebView::kMountLimit;

std::optional<PackWebView::ReadReport> PackWebView::readReport(const QString& text, const QString& session)
{
    std::optional<PackPageReport> report = PackPageMessage::report(text, session);
    if (!report)
        return std::nullopt;
    ReadReport read;
    if (report->type == QLatin1String("export"))
        read.snapshot = report->snapshot();
    else if (report->type == QLatin1String("error"))
        read.errorText = report->errorText();
    report->message = Json();
    read.report = std::move(*report);
    return read;
}

PackWebView::PackWebView(PackPageOwner& owner, QWidget* parent)
    : QWidget(parent), _owner(owner), _session(owner.sessionId())
{
    setObjectName(QStringLiteral("packWebView"));
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    _stack->addWidget(new AppLoadingState(std::nullopt, 60, this));
    _failureText = new AppElidedLabel(QString(), this);
    _failureText->setObjectName(QStringLiteral("packWebViewFailure"));
    _failureText->setMaxLines(4);
    _failureText->setTextAlignment(Qt::AlignCenter);
    _stack->addWidget(_failureText);
    _pageArea = new QWidget(this);
    _stack->addWidget(_pageArea);
    _cover = new PageCover(_pageArea);
    // The preparation runs once the view is on its way to the screen.
    QTimer::singleShot(0, this, &PackWebView::prepare);
}

PackWebView::~PackWebView()
{
    closePage();
    // The engine answers the scripts still pending when its page goes: that has to happen
    // while this view is whole, not later in the base class's clean-up of its children.
    if (_web) {
        disconnect(_web, nullptr, this, nullptr);
        delete std::exchange(_web, nullptr);
    }
}

bool PackWebView::current() const { return !_closed && !_failureCode && _owner.sessionId() == _session; }

bool PackWebView::sessionActive() const { return current() && _owner.isPackSessionActive(_session); }

bool PackWebView::requestsHostUi() const
{
    const auto package = _owner.package();
    return package && package->requestedCapabilities.contains(QStringLiteral("host.ui"));
}

void PackWebView::prepare()
{
    if (_closed)
        return;
    // The engine's first start holds the UI thread for a good while: what is pending (the
    // page's progress bar, this view's loading state) is drawn before it.
    if (QWidget* top = window(); top->isVisible())
        QCoreApplication::sendPostedEvents(top, QEvent::UpdateRequest);
    try {
        _web = PackWebPage::create(_pageArea);
        _wheelScale = packWheelScale(QApplication::wheelScrollLines());
        _hostHtml = PackPageAssets::hostHtml();
        _sdkSource = PackPageAssets::sdkSource();
        if (!current())
            return;
        QPointer<PackWebView> self(this);
        _owner.attachExporter(_session, [self] { return exportState(self); });
        _mountTimer = Clock::instance().schedule(s_mountLimit, [this] {
            if (!_ready)
                fail(QStringLiteral("TIMEOUT"), QStringLiteral("Package mount timed out."));
        });
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        fail(text.contains(QLatin1String("WEBVIEW2_MISSING")) ? QStringLiteral("WEBVIEW2_MISSING")
                                                               : QStringLiteral("WEBVIEW_ERROR"),
             text);
        return;
    }
    QWidget* view = _web->view();
    view->setParent(_pageArea);
    view->setGeometry(_pageArea->rect());
    _cover->raise();
    connect(_web, &PackWebPage::loadFinished, this, [this] { fireAndForget(handOver(), "pack page hand-over"); });
    connect(_web, &PackWebPage::loadFailed, this,
            [this](const QString& description) { fail(QStringLiteral("WEBVIEW_ERROR"), description); });
    connect(_web, &PackWebPage::processTerminated, this,
            [this] { fail(QStringLiteral("WEBVIEW_ERROR"), QStringLiteral("WebView process terminated.")); });
    connect(_web, &PackWebPage::hostMessage, this, &PackWebView::onHostMessage);
    connect(_web, &PackWebPage::apiRequest, this, &PackWebView::onApiRequest);
    _prepared = true;
    showState();
    layoutPage();
}

void PackWebView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (_web && _web->view())
        _web->view()->setGeometry(QRect(QPoint(0, 0), event->size()));
    _cover->setGeometry(QRect(QPoint(0, 0), event->size()));
    layoutPage();
}

void PackWebView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange
        || event->type() == QEvent::StyleChange)
        layoutPage();
}

void PackWebView::layoutPage()
{
    if (!_prepared || _failureCode || _closed)
        return;
    _hostEnvironment = packHostEnvironment(this, QSizeF(size()));
    if (!_pageHtml) {
        _pageHtml = PackPageAssets::withTheme(_hostHtml, (*_hostEnvironment)["theme"]);
        _web->setContent(*_pageHtml, PackPageAssets::fontStyles());
        _controller = true;
    }
    requestEnvironmentPush();
}

void PackWebView::showState()
{
    if (_failureCode) {
        _failureText->setText(*_failureCode == QLatin1String("WEBVIEW2_MISSING")
                                  ? tr2("Microsoft Edge WebView2 Runtime is required. Install it, then reopen this page.",
                                        "需要 Microsoft Edge WebView2 Runtime。请安装后重新打开此页面。")
                                  : tr2("Unable to load the script pack. Check the error above or open another file.",
                                        "脚本包加载失败，请查看上方错误或打开其他文件。"));
        _stack->setCurrentIndex(1);
        return;
    }
    _stack->setCurrentIndex(_prepared ? 2 : 0);
    _cover->setVisible(!_ready);
}

QCoro::Task<void> PackWebView::handOver()
{
    if (_injectionStarted || !sessionActive())
        co_return;
    _injectionStarted = true;
    _web->closeNavigation();
    QPointer<PackWebView> self(this);
    const QPointer<PackWebPage> web = _web;
    try {
        auto package = _owner.package();
        if (!package)
            throw std::runtime_error("No package is loaded.");
        Json capabilities = Json::array();
        for (const QString& capability : package->requestedCapabilities)
            capabilities.push_back(toStd(capability));
        // The job's own data: moved, not copied, and only read from here on.
        const auto payload = std::make_shared<const LoadPayload>(LoadPayload{
            _session, package->source, std::move(package->metadata), std::move(package->persistentConfig),
            AppLocalizations::of(this).localeName(), std::move(capabilities),
            _hostEnvironment ? *_hostEnvironment : Json(nullptr)});
        package.reset();
        BackgroundJob::Job<LoadPayload::Encoded> encode = [payload](const BackgroundJob::Progress&) { return payload->encoded(); };
        LoadPayload::Encoded loadArgument = co_await BackgroundJob::run<LoadPayload::Encoded>(std::move(encode));
        if (!self || !sessionActive())
            co_return;

        const QString scrolling = QStringLiteral("window.__bmsPackConfigureScrolling(")
                                  + webJsonText(Json{{"windowsWheelScale", _wheelScale}}) + QStringLiteral("); void 0;");
        co_await evaluateIn(web, scrolling);
        if (!self || !sessionActive())
            co_return;
        co_await evaluateIn(web, _sdkSource);
        if (!self || !sessionActive())
            co_return;
        _sdkLoaded = true;
        // The argument goes to the page as it is: nothing on this loop reads the pack again.
        ScriptStart load = [loadArgument = std::move(loadArgument)](PackWebPage& page, PackWebPage::ScriptDone done) {
            page.evaluateCall(QStringLiteral("function (payload, source) { payload.source = source;"
                                             " window.__bmsPackHost.load(payload); }"),
                              loadArgument.valueJson, loadArgument.source, std::move(done));
        };
        co_await runIn(web, std::move(load));
        if (!self || !sessionActive())
            co_return;
        requestEnvironmentPush();
    } catch (const std::exception& error) {
        if (self)
            fail(QStringLiteral("SCRIPT_ERROR"), QString::fromUtf8(error.what()));
    }
}

void PackWebView::onHostMessage(const QString& argumentsJson, const PackWebPage::MessageHold& hold)
{
    if (_closed)
        return;
    _waiting.push_back({std::nullopt, argumentsJson, hold});
    if (!_reading)
        fireAndForget(readMessages(), "pack page messages");
}

void PackWebView::onApiRequest(qint64 callId, const QString& argumentsJson)
{
    // What the page may have held here is bounded where it is taken (the page's transport
    // answers "BUSY" past it); the request counts there until it is answered.
    _waiting.push_back({callId, argumentsJson, {}});
    if (!_reading)
        fireAndForget(readMessages(), "pack page messages");
}

QCoro::Task<void> PackWebView::readMessages()
{
    // A short message is read and acted on here and now, as long as none waits before it.
    _reading = true;
    const QPointer<PackWebView> self(this);
    const auto finished = qScopeGuard([self] {
        if (self)
            self->_reading = false;
    });
    const QString session = _session;
    while (!_waiting.empty()) {
        Waiting next = std::move(_waiting.front());
        _waiting.pop_front();
        const qsizetype chars = next.text.size();
        if (!next.callId) {
            if (_closed || _owner.sessionId() != _session)
                continue;
            std::optional<ReadReport> report;
            std::function<std::optional<ReadReport>(const QString&)> read = [session](const QString& text) {
                return readReport(text, session);
            };
            try {
                report = co_await readText(std::move(next.text), std::move(read));
            } catch (const std::exception&) {
                // Unreadable (out of memory): dropped like a malformed report.
            }
            if (self && report)
                actOnReport(*report);
            letGo(std::move(report), chars);
            if (!self)
                co_return;
            continue;
        }
        PackApiCall call;
        std::exception_ptr unread;
        std::function<PackApiCall(const QString&)> read = [session](const QString& text) {
            return PackPageMessage::apiCall(text, session);
        };
        try {
            if (!sessionActive())
                throw PackPageMessage::sessionClosed();
            call = co_await readText(std::move(next.text), std::move(read));
        } catch (...) {
            unread = std::current_exception();
        }
        if (!self) {
            letGo(std::move(call), chars);
            co_return;
        }
        fireAndForget(answerApi(*next.callId, chars, std::move(call), unread), "pack page request");
        if (!self)
            co_return;
    }
}

void PackWebView::actOnReport(ReadReport& read)
{
    // The session may have ended while the report was read.
    if (_closed || _owner.sessionId() != _session)
        return;
    const PackPageReport& report = read.report;
    const QString& type = report.type;
    if (type == QLatin1String("ready")) {
        if (_failureCode || !sessionActive())
            return;
        _mountTimer.cancel();
        _ready = true;
        _owner.markReady(_session);
        requestEnvironmentPush();
        if (report.revision)
            _owner.markDirty(_session, *report.revision);
        showState();
    } else if (type == QLatin1String("dirty")) {
        if (!_failureCode && sessionActive() && report.revision)
            _owner.markDirty(_session, *report.revision);
    } else if (type == QLatin1String("export")) {
        auto waiting = takePendingExport(report.requestId.value_or(QString()));
        if (!waiting)
            return;
        if (!read.snapshot) {
            waiting->fail(std::make_exception_ptr(std::runtime_error("Invalid persistent state.")));
            return;
        }
        waiting->resolve(std::move(*read.snapshot));
    } else if (type == QLatin1String("error")) {
        if (!report.requestId) {
            fail(QStringLiteral("SCRIPT_ERROR"), read.errorText);
            return;
        }
        auto waiting = takePendingExport(*report.requestId);
        if (waiting)
            waiting->fail(std::make_exception_ptr(std::runtime_error(read.errorText.toStdString())));
    }
}

QCoro::Task<void> PackWebView::answerApi(qint64 callId, qsizetype chars, PackApiCall call, std::exception_ptr unread)
{
    const QPointer<PackWebPage> web = _web;
    const QPointer<PackWebView> self(this);
    Json reply;
    try {
        if (unread)
            std::rethrow_exception(unread);
        Json value = co_await runApi(std::move(call), chars);
        reply = Json{{"ok", true}, {"value", std::move(value)}};
    } catch (const PackHostException& error) {
        reply = PackPageMessage::failureReply(error.code(), error.message());
    } catch (const std::invalid_argument& error) {
        reply = PackPageMessage::failureReply(QStringLiteral("INVALID_ARGUMENT"), QString::fromUtf8(error.what()));
    } catch (const std::exception& error) {
        reply = PackPageMessage::failureReply(QStringLiteral("HOST_ERROR"), QString::fromUtf8(error.what()));
    }
    if (!web)
        co_return;
    web->answerApi(callId, PackPageMessage::replyText(reply));
}

QCoro::Task<Json> PackWebView::runApi(PackApiCall call, qsizetype chars)
{
    // The session may have ended while the request was read; a host method takes no options.
    if (!sessionActive() || call.method.startsWith(QLatin1String("host.")))
        letGo(std::exchange(call.params, Json()), chars);
    if (!sessionActive())
        throw PackPageMessage::sessionClosed();
    const QString& name = call.method;
    QPointer<PackWebView> self(this);
    Json value;
    if (name == QLatin1String("host.scanCode")) {
        const PackRequestContext context = _owner.cameraRequestContext(_session);
        const std::optional<QString> code = co_await _cameraScanner.scan(this, context);
        value = code ? Json(toStd(*code)) : Json(nullptr);
    } else if (name.startsWith(QLatin1String("host."))) {
        if (!requestsHostUi())
            throw PackHostException(QStringLiteral("CAPABILITY_DENIED"), QStringLiteral("The package must declare host.ui."));
        if (name == QLatin1String("host.getEnvironment"))
            value = _hostEnvironment ? *_hostEnvironment : Json(nullptr);
        else if (name == QLatin1String("host.getTheme"))
            value = _hostEnvironment ? (*_hostEnvironment)["theme"] : Json(nullptr);
        else if (name == QLatin1String("host.getViewport"))
            value = _hostEnvironment ? (*_hostEnvironment)["viewport"] : Json(nullptr);
        else
            throw PackHostException(QStringLiteral("METHOD_NOT_FOUND"), QStringLiteral("Unknown host method."));
    } else {
        value = co_await _owner.handlePackRequest(_session, name, std::move(call.params));
    }
    if (!self || !self->sessionActive())
        throw PackPageMessage::sessionClosed();
    co_return value;
}

QCoro::Task<PackStateSnapshot> PackWebView::exportState(QPointer<PackWebView> view)
{
    if (!view || !view->_ready || !view->_controller || !view->sessionActive())
        throw std::runtime_error("Package is not ready.");
    const QString requestId = view->_session + QLatin1Char('-') + QString::number(++view->_exportCounter);
    AsyncOneShot<PackStateSnapshot> waiting;
    view->_pendingExports.emplace(requestId, waiting);
    const QString script = QStringLiteral("window.__bmsPackHost.exportState(") + webJsonText(Json(toStd(requestId)))
                           + QStringLiteral("); void 0;");
    view->_web->evaluate(script, [view, requestId](std::optional<QString> failure) {
        if (!failure || !view)
            return;
        if (auto shot = view->takePendingExport(requestId))
            shot->fail(std::make_exception_ptr(std::runtime_error(failure->toStdString())));
    });
    std::optional<PackStateSnapshot> snapshot;
    std::exception_ptr failure;
    try {
        snapshot = co_await waiting.wait(kExportLimit);
    } catch (...) {
        failure = std::current_exception();
    }
    if (view)
        view->_pendingExports.erase(requestId);
    if (failure)
        std::rethrow_exception(failure);
    if (!snapshot)
        throw TimeoutError("Package state export timed out.");
    co_return std::move(*snapshot);
}

void PackWebView::requestEnvironmentPush()
{
    if (_environmentPushScheduled || !sessionActive() || !_sdkLoaded || !_ready || !_controller)
        return;
    _environmentPushScheduled = true;
    // After the frame in progress, so a burst of layouts ends in one push of the newest.
    QTimer::singleShot(0, this, [this] { fireAndForget(pushEnvironment(), "pack environment push"); });
}

QCoro::Task<void> PackWebView::pushEnvironment()
{
    QPointer<PackWebView> self(this);
    const QPointer<PackWebPage> web = _web;
    const bool hostUi = requestsHostUi();
    while (self && sessionActive() && _ready && _hostEnvironment) {
        const Json environment = *_hostEnvironment;
        const QString text = webJsonText(environment);
        if (_lastEnvironmentJson == text)
            break;
        bool failed = false;
        try {
            co_await evaluateIn(web, QStringLiteral("window.__bmsPackApplyTheme(") + webJsonText(environment["theme"])
                                         + QStringLiteral("); void 0;"));
            if (self && sessionActive() && hostUi)
                co_await evaluateIn(web, QStringLiteral("window.__bmsPackHost.updateEnvironment(")
                                             + webJsonText(Json(toStd(_session))) + QStringLiteral(", ") + text
                                             + QStringLiteral("); void 0;"));
        } catch (const std::exception&) {
            failed = true;
        }
        if (!self || !sessionActive())
            break;
        if (!failed) {
            _lastEnvironmentJson = text;
            continue;
        }
        // Tried and failed: again only for an environment that changed meanwhile.
        if (!_hostEnvironment || webJsonText(*_hostEnvironment) == text)
            break;
    }
    if (self)
        _environmentPushScheduled = false;
}

std::optional<AsyncOneShot<PackStateSnapshot>> PackWebView::takePendingExport(const QString& requestId)
{
    const auto it = _pendingExports.find(requestId);
    if (it == _pendingExports.end())
        return std::nullopt;
    AsyncOneShot<PackStateSnapshot> waiting = it->second;
    _pendingExports.erase(it);
    return waiting;
}

void PackWebView::failPendingExports(const QString& message)
{
    auto pending = std::move(_pendingExports);
    _pendingExports.clear();
    for (auto& [id, waiting] : pending)
        waiting.fail(std::make_exception_ptr(std::runtime_error(message.toStdString())));
}

void PackWebView::fail(const QString& code, const QString& message)
{
    if (!current())
        return;
    _cameraScanner.cancel();
    _mountTimer.cancel();
    _ready = false;
    _failureCode = code;
    failPendingExports(message);
    _owner.reportError(_session, code, message);
    showState();
}

void PackWebView::closePage()
{
    if (_closed)
        return;
    _closed = true;
    _cameraScanner.cancel();
    _mountTimer.cancel();
    _owner.detachExporter(_session);
    failPendingExports(QStringLiteral("Package session closed."));
    if (_web && _controller)
        _web->evaluate(QStringLiteral("window.__bmsPackHost?.dispose(); void 0;"), [](std::optional<QString>) {});
}
