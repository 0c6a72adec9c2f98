#pragma once
// The rule every HTTP client of the application follows: https only, except towards the
// loopback interface (local test servers); redirects are never followed automatically.
#include <QNetworkRequest>
#include <QUrl>

class SecureEndpoint {
public:
    // https with a host, or http/https to 127.0.0.0/8, ::1 or localhost.
    static bool isAllowed(const QUrl& url);
    static bool isLoopback(const QUrl& url);
    // A request to url with automatic redirects switched off.
    static QNetworkRequest request(const QUrl& url);
};
