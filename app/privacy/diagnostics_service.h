#pragma once
// Crash and performance reports, only while the diagnostics consent is given. Three
// guards: every event is sanitised down to a few technical members, the crash-report
// client sends only through a consent-checking HTTP client, and every hook checks the
// consent again before it captures anything. Switched by the privacy preferences alone.
#include <functional>
#include <memory>
#include <vector>

#include <QtGlobal>
#include <qcoro/qcorotask.h>

#include "core/fire_and_forget.h"
#include "core/json.h"
#include "privacy/diagnostics_consent_switch.h"
#include "privacy/frame_timing_monitor.h"

class ConsentHttpClient;
class CrashReportClient;
class DiagnosticsHttpClient;

class DiagnosticsService : public DiagnosticsConsentSwitch {
public:
    using HttpClientFactory = std::function<std::shared_ptr<DiagnosticsHttpClient>()>;
    using DsnProvider = std::function<QString()>;

    static DiagnosticsService& instance();

    // Tests give their own DSN; the defaults read the deployment settings and use Qt Network.
    explicit DiagnosticsService(DsnProvider dsn = {}, HttpClientFactory httpClient = {});
    ~DiagnosticsService() override;
    DiagnosticsService(const DiagnosticsService&) = delete;
    DiagnosticsService& operator=(const DiagnosticsService&) = delete;

    // Switches diagnostics on or off; a failure to switch on leaves them off and passes on.
    // A deployment without a crash-report address switches on to nothing: no hook, no
    // report, one log line.
    QCoro::Task<void> setEnabled(bool enabled) override;
    bool enabled() const { return _enabled; }

    // Keeps only the technical members of a crash-report event.
    static Json sanitizeDiagnosticEvent(const Json& event);
    static constexpr const char* kFramePerformanceMessage = "Qt Widgets frame performance";
    static constexpr const char* kExceptionValue = "Exception details omitted for privacy";

    // The frame-timings callback (the frame monitor calls it on the UI thread).
    void onFrameTimings(const std::vector<FrameTiming>& timings);

private:
    bool _allowed(int generation) const { return _enabled && _generation == generation; }
    void _enable(int generation);
    void _disable();
    void _resetWindow();
    static void _messageHook(QtMsgType type, const QMessageLogContext& context, const QString& message);
    static void _escapedExceptionHook(const std::string& what, std::exception_ptr error);
    void _captureToolkitError(const QString& type, const QString& message, const Json& frames);

    DsnProvider _dsn;
    HttpClientFactory _httpClientFactory;
    bool _enabled = false;
    int _generation = 0;
    QtMessageHandler _previousMessageHandler = nullptr;
    EscapedExceptionHandler _previousEscapedHandler = nullptr;
    bool _hooksInstalled = false;
    qint64 _windowStartMs = 0;
    qint64 _frameCount = 0;
    qint64 _buildUs = 0;
    qint64 _rasterUs = 0;
    std::shared_ptr<ConsentHttpClient> _consentClient;
    std::shared_ptr<CrashReportClient> _client;
    std::unique_ptr<FrameTimingMonitor> _frameMonitor;
};
