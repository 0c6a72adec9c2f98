/*
 * Turns captured exceptions and messages into JSON events and posts them one after another. Both
 * kinds of capture start from the same base event and share one step that filters, queues and
 * schedules a pump on the event loop. The pump drains the queue in order through the HTTP client,
 * and a flag keeps a second pump from starting meanwhile. Closing empties the queue, which ends
 * the pump at its next loop check.
 */
#include "privacy/crash_report_client.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QUuid>

#include "core/clock.h"
#include "core/fire_and_forget.h"

Q_LOGGING_CATEGORY(lcCrashReport, "quorvane.diagnostics")

std::shared_ptr<CrashReportClient> CrashReportClient::start(CrashReportOptions options)
{
    if (!options.httpClient)
        throw std::invalid_argument("the crash-report client needs an HTTP client");
    CrashReportDsn dsn = CrashReportDsn::parse(options.dsn);
    return std::shared_ptr<CrashReportClient>(new CrashReportClient(std::move(options), std::move(dsn)));
}

CrashReportClient::CrashReportClient(CrashReportOptions options, CrashReportDsn dsn)
    : _options(std::move(options)), _dsn(std::move(dsn))
{
}

Json CrashReportClient::_baseEvent(const char* level) const
{
    Json event = Json::object();
    event["event_id"] = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    event["timestamp"] = Clock::instance().nowUtc().toString(Qt::ISODateWithMs).toStdString();
    event["platform"] = "native";
    event["level"] = level;
    event["release"] = toStd(_options.release);
    event["environment"] = toStd(_options.environment);
    event["sdk"] = Json{{"name", kSdkName}, {"version", QUORVANE_VERSION}};
    return event;
}

void CrashReportClient::captureException(const QString& type, const QString& value, const Json& frames)
{
    Json event = _baseEvent("error");
    Json exception{{"type", toStd(type)}, {"value", toStd(value)}};
    // Without frames the stacktrace key is left out, so no empty trace is sent.
    if (frames.is_array() && !frames.empty())
        exception["stacktrace"] = Json{{"frames", frames}};
    event["exception"] = Json{{"values", Json::array({std::move(exception)})}};
    _capture(std::move(event));
}

void CrashReportClient::captureMessage(const QString& message, const Json& extra)
{
    Json event = _baseEvent("info");
    event["message"] = Json{{"formatted", toStd(message)}};
    event["extra"] = extra;
    _capture(std::move(event));
}

void CrashReportClient::_capture(Json event)
{
    if (_closed)
        return;
    if (_options.beforeSend) {
        std::optional<Json> kept = _options.beforeSend(std::move(event));
        if (!kept)
            return;
        // The event was moved into the filter, so it holds usable content again only after this
        // assignment.
        event = std::move(*kept);
    }
    _queue.push_back(std::move(event));
    _schedulePump();
}

void CrashReportClient::close()
{
    _closed = true;
    _queue.clear();
    _options.httpClient->close();
}

void CrashReportClient::_schedulePump()
{
    if (_pumping)
        return;
    // Set before the call is queued, so three captures in a row queue one call and the pump then
    // finds all three events.
    _pumping = true;
    // Sent from the event loop, never inside the code that captured the event.
    std::weak_ptr<CrashReportClient> weak = weak_from_this();
    // The queued call holds only a weak pointer: a client released before it runs is not kept
    // alive, and its pump is skipped.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            if (auto self = weak.lock())
                fireAndForget(self->_pump(), "crash report upload");
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> CrashReportClient::_pump()
{
    // Held in the coroutine frame across each co_await, so the members stay valid if the last
    // outside owner lets go during a send.
    auto keepAlive = shared_from_this();
    while (!_closed && !_queue.empty()) {
        // Taken off the queue before the send, so a refused or failed event is logged and dropped,
        // not retried.
        Json event = std::move(_queue.front());
        _queue.pop_front();
        // Invalid UTF-8 is replaced instead of making dump throw, which here would end the pump
        // with its flag still set.
        const std::string payload = event.dump(-1, ' ', false, Json::error_handler_t::replace);
        Json envelopeHeader = Json::object();
        if (event.contains("event_id"))
            envelopeHeader["event_id"] = event["event_id"];
        envelopeHeader["sent_at"] = Clock::instance().nowUtc().toString(Qt::ISODateWithMs).toStdString();
        const Json itemHeader{{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};

        DiagnosticsHttpRequest request;
        request.url = _dsn.envelopeUrl();
        request.headers["Content-Type"] = "application/x-sentry-envelope";
        request.headers["X-Sentry-Auth"] = _dsn.authHeader(QStringLiteral("%1/%2").arg(kSdkName, QUORVANE_VERSION));
        request.body = QByteArray::fromStdString(envelopeHeader.dump() + "\n" + itemHeader.dump() + "\n" + payload + "\n");
        try {
            const int status = co_await _options.httpClient->send(std::move(request));
            if (status < 200 || status > 299)
                qCWarning(lcCrashReport) << "crash report refused with status" << status;
        } catch (const std::exception& e) {
            qCWarning(lcCrashReport) << "crash report not sent:" << e.what();
        }
    }
    // Nothing suspends between the last queue check and this line, so an event captured later on
    // this thread schedules a new pump.
    _pumping = false;
}
