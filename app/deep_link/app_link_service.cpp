#include "deep_link/app_link_service.h"

#include <exception>

#include <QDebug>
#include <QMetaMethod>

#include "deep_link/app_link_source.h"

AppLinkService::AppLinkService(QObject* parent) : QObject(parent) {}

AppLinkService::~AppLinkService() = default;

AppLinkService& AppLinkService::instance()
{
    static AppLinkService* service = new AppLinkService; // kept until the process ends
    return *service;
}

void AppLinkService::setSource(std::unique_ptr<AppLinkSource> source) { _source = std::move(source); }

void AppLinkService::initialize()
{
    if (_initialized)
        return;
    _initialized = true;
    if (!_source) {
        qWarning().noquote() << "App link initialization failed: no link source";
        return;
    }
    connect(_source.get(), &AppLinkSource::uriArrived, this, &AppLinkService::handleUri);
    connect(_source.get(), &AppLinkSource::streamError, this,
            [](const QString& error) { qWarning().noquote() << "App link stream failed: " + error; });
    try {
        _source->listen();
    } catch (const std::exception& error) {
        disconnect(_source.get(), nullptr, this, nullptr);
        qWarning().noquote() << "App link initialization failed: " + QString::fromUtf8(error.what());
    }
}

std::optional<AppLaunchLink> AppLinkService::takePendingLink() { return std::exchange(_pending, std::nullopt); }

bool AppLinkService::hasListeners() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&AppLinkService::linkReceived));
}

void AppLinkService::handleUri(const QString& uri)
{
    auto link = AppLaunchLink::tryParse(uri);
    if (!link)
        return;
    if (hasListeners())
        Q_EMIT linkReceived(*link);
    else
        _pending = std::move(link);
}
