#pragma once
// The pack pages' own scheme: a page rings it when it has messages for the host, and reads
// from it the large calls the host serves (the pack's load call). Each request names its
// page by a token that only that page's transport knows; anything else is refused.
#include <QHash>
#include <QPointer>
#include <QWebEngineUrlSchemeHandler>

class PackPageTransport;
class QWebEngineProfile;

class PackSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    static constexpr const char* kScheme = "quorvane-pack";
    // Before the engine starts (before the first profile): the engine takes the scheme's
    // rules only then.
    static void registerScheme();
    // The handler of the pack profile, installed on it at the first call.
    static PackSchemeHandler& of(QWebEngineProfile* profile);

    void add(const QString& token, PackPageTransport* transport);
    void remove(const QString& token);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    QHash<QString, QPointer<PackPageTransport>> _pages;
};
