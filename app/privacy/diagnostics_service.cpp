/*
 * Switches crash capture on and off with the consent and cuts events down to listed fields before
 * they are queued. Enabling puts a crash client on top of a consent-checked HTTP client, then
 * installs the message and exception hooks and the frame monitor; disabling takes them down again.
 * Each switch raises a generation number, which the consent check and the event filter made by an
 * enabling carry with them. Hook errors and frame averages reach the crash client by the same
 * route, through that filter.
 */
#include "privacy/diagnostics_service.h"

#include <atomic>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

#include "core/clock.h"
#include "core/deployment_settings.h"
#include "privacy/consent_http_client.h"
#include "privacy/crash_report_client.h"
#include "privacy/network_diagnostics_http_client.h"
#include "privacy/stack_trace.h"

Q_LOGGING_CATEGORY(lcDiagnostics, "quorvane.diagnostics")

namespace {
// The service whose hooks are installed (one at a time) and the message handler found
// then; messages may come from any thread.
std::atomic<DiagnosticsService*> g_hooked{nullptr};
std::atomic<QtMessageHandler> g_previousMessageHandler{nullptr};
// Set while a hook captures on this thread, so a critical message logged by the capture itself is
// passed on but not captured again.
thread_local bool t_inHook = false;

// A missing or null value leaves the key out of the copy.
void copyIfPresent(const Json& from, Json& to, const char* key)
{
    auto it = from.find(key);
    if (it != from.end() && !it->is_null())
        to[key] = *it;
}

QString buildNumber()
{
#ifdef QUORVANE_BUILD_NUMBER
    return QString::number(QUORVANE_BUILD_NUMBER); // the build defines it as a number
#else
    return QStringLiteral("0");
#endif
}
} // namespace

DiagnosticsService& DiagnosticsService::instance()
{
    static DiagnosticsService service;
    return service;
}

// An empty provider or factory falls back to the deployment setting or the network client.
DiagnosticsService::DiagnosticsService(DsnProvider dsn, HttpClientFactory httpClient)
    : _dsn(dsn ? std::move(dsn) : DsnProvider([] { return DeploymentSettings::instance().text(DeploymentSettings::kCrashReportDsn); })),
      _httpClientFactory(httpClient ? std::move(httpClient)
                                    : HttpClientFactory([] { return std::make_shared<NetworkDiagnosticsHttpClient>(); })),
      _windowStartMs(Clock::instance().steadyMs())
{
}

DiagnosticsService::~DiagnosticsService()
{
    if (_enabled) {
        _enabled = false;
        ++_generation;
        _disable();
    }
}

QCoro::Task<void> DiagnosticsService::setEnabled(bool enabled)
{
    // Repeating the current state does nothing, so the hooks are never installed on top of
    // themselves.
    if (enabled == _enabled)
        co_return;
    _enabled = enabled;
    // Raised on switching off as well: on, off and on again moves it by three, and callbacks from
    // the first enabling still hold the old number.
    const int generation = ++_generation;
    if (!enabled) {
        _disable();
        co_return;
    }
    try {
        _enable(generation);
    } catch (...) {
        _enabled = false;
        // Enabling may have stopped halfway, for example at an unusable address after the consent
        // client was made. Each part is checked before it is released, so this works from any such
        // point.
        _disable();
        throw;
    }
}

void DiagnosticsService::_enable(int generation)
{
    const QString dsn = _dsn();
    if (dsn.trimmed().isEmpty()) {
        // A deployment without a crash-report address: the consent stands, nothing is
        // captured and nothing could be sent.
        qCInfo(lcDiagnostics) << "no crash-report address configured; diagnostics stay off";
        return;
    }
    // This client checks consent when an event is sent; the filter below checks it when the event
    // is captured, which may be much earlier.
    _consentClient = std::make_shared<ConsentHttpClient>(_httpClientFactory(),
                                                         [this, generation] { return _allowed(generation); });

    const QString name = QCoreApplication::applicationName();
    const QString version = QCoreApplication::applicationVersion().isEmpty()
        ? QStringLiteral(QUORVANE_VERSION)
        : QCoreApplication::applicationVersion();

    CrashReportOptions options;
    options.dsn = dsn;
    options.httpClient = _consentClient;
    options.release = name + QLatin1Char('@') + version + QLatin1Char('+') + buildNumber();
    options.beforeSend = [this, generation](Json event) -> std::optional<Json> {
        if (!_allowed(generation))
            return std::nullopt;
        return sanitizeDiagnosticEvent(event);
    };
    // Throws for an unusable address, so it runs before the hooks go in and a failure leaves the
    // handlers untouched.
    _client = CrashReportClient::start(std::move(options));

    g_hooked = this;
    _previousMessageHandler = qInstallMessageHandler(&DiagnosticsService::_messageHook);
    g_previousMessageHandler = _previousMessageHandler;
    _previousEscapedHandler = setEscapedExceptionHandler(&DiagnosticsService::_escapedExceptionHook);
    _hooksInstalled = true;

    // Time spent switched off must not count towards the first window.
    _resetWindow();
    _frameMonitor = std::make_unique<FrameTimingMonitor>([this](const std::vector<FrameTiming>& t) { onFrameTimings(t); });
}

void DiagnosticsService::_disable()
{
    if (_consentClient) {
        // Closed first, so a send begun during the rest of the teardown is refused.
        _consentClient->close();
        _consentClient.reset();
    }
    _frameMonitor.reset();
    // Without this check, disabling with no hooks installed would hand Qt a null handler, which
    // puts its default in place of the current one.
    if (_hooksInstalled) {
        qInstallMessageHandler(_previousMessageHandler);
        setEscapedExceptionHandler(_previousEscapedHandler);
        _previousMessageHandler = nullptr;
        _previousEscapedHandler = nullptr;
        _hooksInstalled = false;
        // If another service has hooked itself in since, its pointer stays.
        if (g_hooked == this)
            g_hooked = nullptr;
    }
    if (_client) {
        _client->close();
        _client.reset();
    }
}

void DiagnosticsService::_resetWindow()
{
    _frameCount = 0;
    _buildUs = 0;
    _rasterUs = 0;
    _windowStartMs = Clock::instance().steadyMs();
}

void DiagnosticsService::onFrameTimings(const std::vector<FrameTiming>& timings)
{
    if (!_enabled)
        return;
    for (const FrameTiming& t : timings) {
        ++_frameCount;
        _buildUs += t.buildFinishUs - t.buildStartUs;
        _rasterUs += t.rasterFinishUs - t.rasterStartUs;
    }
    // Integer division drops the fraction: 59,999 ms gives 59 and collecting goes on, 60,000 ms
    // gives 60 and the window is reported. This is looked at only when timings arrive, so a window
    // lasts longer while no frames are drawn.
    const qint64 wholeSeconds = (Clock::instance().steadyMs() - _windowStartMs) / 1000;
    if (_frameCount > 0 && wholeSeconds >= 60) {
        if (_client) {
            // The sums are in microseconds: 120 frames with 600,000 in total average 5,000, which
            // is sent as 5.0 ms.
            const double count = static_cast<double>(_frameCount);
            _client->captureMessage(QString::fromLatin1(kFramePerformanceMessage),
                                    Json{{"frameCount", _frameCount},
                                         {"averageBuildMs", static_cast<double>(_buildUs) / count / 1000.0},
                                         {"averageRasterMs", static_cast<double>(_rasterUs) / count / 1000.0}});
        }
        // Starts over whether or not a client took the averages, so the sums cannot run on.
        _resetWindow();
    }
}

void DiagnosticsService::_captureToolkitError(const QString& type, const QString& message, const Json& frames)
{
    // A queued call may arrive after the switch-off, and with no address configured the service is
    // enabled without a client, so both are checked.
    if (_enabled && _client)
        _client->captureException(type, message, frames);
}

void DiagnosticsService::_messageHook(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The earlier handler gets each message first, captured or not, so ordinary logging goes on
    // unchanged.
    if (QtMessageHandler previous = g_previousMessageHandler.load())
        previous(type, context, message);
    else
        fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    DiagnosticsService* service = g_hooked;
    if (!service || type != QtCriticalMsg || t_inHook)
        return;
    t_inHook = true;
    // Taken on the thread that logged; inside the queued call the stack would show only the event
    // loop.
    const Json frames = StackTrace::captureFrames(2);
    const QString kind = QStringLiteral("QtCriticalMessage");
    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        service->_captureToolkitError(kind, message, frames);
    } else if (app) {
        // Captured on the UI thread; the consent is checked there, when it runs.
        QMetaObject::invokeMethod(app, [kind, message, frames] {
            // Read again when the call runs, since the service may have been unhooked or replaced
            // in the meantime.
            if (DiagnosticsService* hooked = g_hooked)
                hooked->_captureToolkitError(kind, message, frames);
        }, Qt::QueuedConnection);
    }
    t_inHook = false;
}

void DiagnosticsService::_escapedExceptionHook(const std::string& what, std::exception_ptr error)
{
    DiagnosticsService* service = g_hooked;
    if (service && service->_enabled && service->_client && !t_inHook) {
        t_inHook = true;
        QString type = QStringLiteral("UnknownException");
        QString value;
        try {
            // Rethrowing is how the type behind an exception_ptr is found. Anything not derived
            // from std::exception keeps the UnknownException type and an empty value.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            type = QStringLiteral("std::exception");
            value = QString::fromStdString(what) + QStringLiteral(": ") + QString::fromUtf8(e.what());
        } catch (...) {
        }
        service->_client->captureException(type, value, StackTrace::captureFrames(2));
        t_inHook = false;
    }
    // The earlier handler runs too, and the error is still logged as before.
    if (service && service->_previousEscapedHandler)
        service->_previousEscapedHandler(what, error);
}

// Builds a new event from listed keys instead of deleting unwanted ones, so a field added to
// events elsewhere is dropped until it is listed here. Input that is not an object gives an empty
// object.
Json DiagnosticsService::sanitizeDiagnosticEvent(const Json& event)
{
    Json out = Json::object();
    if (!event.is_object())
        return out;
    for (const char* key : {"event_id", "timestamp", "platform", "level", "release", "environment", "sdk"})
        copyIfPresent(event, out, key);

    auto exception = event.find("exception");
    if (exception != event.end() && exception->is_object()) {
        auto values = exception->find("values");
        if (values != exception->end() && values->is_array()) {
            Json kept = Json::array();
            for (const Json& element : *values) {
                if (!element.is_object())
                    continue;
                Json entry = Json::object();
                auto type = element.find("type");
                entry["type"] = type != element.end() ? *type : Json(nullptr);
                // The captured text, be it a log message or what(), is dropped here and a constant
                // goes out in its place.
                entry["value"] = kExceptionValue;
                auto stack = element.find("stacktrace");
                if (stack != element.end() && stack->is_object()) {
                    Json frames = Json::array();
                    auto source = stack->find("frames");
                    if (source != stack->end() && source->is_array()) {
                        for (const Json& frame : *source) {
                            if (!frame.is_object())
                                continue;
                            Json f = Json::object();
                            for (const char* key : {"function", "lineno", "colno", "in_app"})
                                copyIfPresent(frame, f, key);
                            frames.push_back(std::move(f));
                        }
                    }
                    // A stacktrace object without a frames array still yields an entry, with an
                    // empty list.
                    entry["stacktrace"] = Json{{"frames", std::move(frames)}};
                }
                kept.push_back(std::move(entry));
            }
            out["exception"] = Json{{"values", std::move(kept)}};
        }
    }

    auto extra = event.find("extra");
    if (extra != event.end() && extra->is_object()) {
        auto count = extra->find("frameCount");
        // A numeric frameCount marks a frame summary. Other events lose their message and extra
        // data here, and even a summary gets its text from the constant, not from the event.
        if (count != extra->end() && count->is_number()) {
            out["message"] = Json{{"formatted", kFramePerformanceMessage}};
            Json kept = Json::object();
            for (const char* key : {"frameCount", "averageBuildMs", "averageRasterMs"}) {
                auto it = extra->find(key);
                // Strings and other non-numbers are skipped, so only figures pass through the
                // extra data.
                if (it != extra->end() && it->is_number())
                    kept[key] = *it;
            }
            out["extra"] = std::move(kept);
        }
    }
    return out;
}
