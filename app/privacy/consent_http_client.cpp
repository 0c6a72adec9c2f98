/*
 * Passes a send to the inner client only while this one is open and the consent callback, checked
 * afresh each time, exists and returns true.
 */
#include "privacy/consent_http_client.h"

ConsentHttpClient::ConsentHttpClient(std::shared_ptr<DiagnosticsHttpClient> inner, std::function<bool()> allowed)
    : _inner(std::move(inner)), _allowed(std::move(allowed))
{
}

QCoro::Task<int> ConsentHttpClient::send(DiagnosticsHttpRequest request)
{
    if (_closed || !_allowed || !_allowed())
        throw DiagnosticsHttpError("Diagnostic consent withdrawn");
    co_return co_await _inner->send(std::move(request));
}

void ConsentHttpClient::close()
{
    _closed = true;
    _inner->close();
}
