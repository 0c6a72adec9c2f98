#pragma once
// Turns incoming link URIs into AppLaunchLinks and hands each to the listeners of
// linkReceived, or, while nobody listens, keeps it as the one pending link.
#include <memory>
#include <optional>

#include <QObject>

#include "deep_link/app_launch_link.h"

class AppLinkSource;

class AppLinkService : public QObject {
    Q_OBJECT
public:
    explicit AppLinkService(QObject* parent = nullptr);
    ~AppLinkService() override;

    // The process-wide service, created on first use.
    static AppLinkService& instance();

    // The platform source to listen to; set before initialize (the service owns it).
    void setSource(std::unique_ptr<AppLinkSource> source);
    AppLinkSource* source() const { return _source.get(); }

    // Starts listening once; later calls do nothing. A source that cannot be subscribed
    // is logged ("App link initialization failed: ...") and leaves the service without links.
    void initialize();
    bool isInitialized() const { return _initialized; }

    // The pending link, or none; clears it.
    std::optional<AppLaunchLink> takePendingLink();
    bool hasPendingLink() const { return _pending.has_value(); }

    // One incoming URI: parsed, then broadcast or kept as pending. Unparsable ones are dropped.
    void handleUri(const QString& uri);

Q_SIGNALS:
    // The broadcast of parsed links; nothing is kept for listeners that come later.
    void linkReceived(const AppLaunchLink& link);

private:
    bool hasListeners() const;

    std::unique_ptr<AppLinkSource> _source;
    std::optional<AppLaunchLink> _pending;
    bool _initialized = false;
};
