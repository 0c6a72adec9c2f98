#pragma once
// The platform's HTTP client for crash reports: Qt Network, https only (loopback
// excepted), no automatic redirects, TLS checks on.
#include <memory>

#include "core/clock.h"
#include "core/network_access.h"
#include "privacy/diagnostics_http_client.h"

class NetworkDiagnosticsHttpClient final : public DiagnosticsHttpClient {
public:
    explicit NetworkDiagnosticsHttpClient(Millis timeout = Millis(30000));
    ~NetworkDiagnosticsHttpClient() override;

    QCoro::Task<int> send(DiagnosticsHttpRequest request) override;
    void close() override { _closed = true; }

private:
    Millis _timeout;
    bool _closed = false;
    NetworkAccess _http;
};
