#pragma once
// Wraps the crash-report HTTP client and refuses every send once the diagnostics consent
// it was created for is no longer current, or after close.
#include <functional>
#include <memory>

#include "privacy/diagnostics_http_client.h"

class ConsentHttpClient final : public DiagnosticsHttpClient {
public:
    ConsentHttpClient(std::shared_ptr<DiagnosticsHttpClient> inner, std::function<bool()> allowed);

    // Fails with "Diagnostic consent withdrawn" without sending when not allowed.
    QCoro::Task<int> send(DiagnosticsHttpRequest request) override;
    void close() override;
    bool closed() const { return _closed; }

private:
    std::shared_ptr<DiagnosticsHttpClient> _inner;
    std::function<bool()> _allowed;
    bool _closed = false;
};
