#pragma once
// A small client of the crash-report service: events are built here, passed through the
// before-send step, queued and posted as envelopes to the project's envelope endpoint
// through the HTTP client it was started with. It records no transactions, sessions or
// client reports.
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "core/json.h"
#include "privacy/crash_report_dsn.h"
#include "privacy/diagnostics_http_client.h"

struct CrashReportOptions {
    QString dsn;
    std::shared_ptr<DiagnosticsHttpClient> httpClient;
    // <package name>@<version>+<build number>
    QString release;
    QString environment = QStringLiteral("production");
    // Sees every event before it is queued; none drops it.
    std::function<std::optional<Json>(Json)> beforeSend;
};

class CrashReportClient : public std::enable_shared_from_this<CrashReportClient> {
public:
    // Parses the DSN; throws std::invalid_argument for a DSN that cannot be used.
    static std::shared_ptr<CrashReportClient> start(CrashReportOptions options);

    // An error event with one exception ({"function", "lineno", "colno", "in_app"} frames).
    void captureException(const QString& type, const QString& value, const Json& frames);
    // An informational event with a message and extra data.
    void captureMessage(const QString& message, const Json& extra);
    // Drops what is queued; nothing is sent afterwards.
    void close();

    bool closed() const { return _closed; }
    std::size_t queued() const { return _queue.size(); }

    static constexpr const char* kSdkName = "quorvane.crash-report";

private:
    explicit CrashReportClient(CrashReportOptions options, CrashReportDsn dsn);
    Json _baseEvent(const char* level) const;
    void _capture(Json event);
    void _schedulePump();
    QCoro::Task<void> _pump();

    CrashReportOptions _options;
    CrashReportDsn _dsn;
    std::deque<Json> _queue;
    bool _pumping = false;
    bool _closed = false;
};
