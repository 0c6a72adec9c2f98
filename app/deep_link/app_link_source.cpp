#include "deep_link/app_link_source.h"

#include <QMetaObject>

LaunchArgumentLinkSource::LaunchArgumentLinkSource(const QStringList& arguments, QObject* parent)
    : AppLinkSource(parent)
{
    // arguments[0] is the program.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i].startsWith(QLatin1String("quorvane:"), Qt::CaseInsensitive)) {
            _launchLink = arguments[i];
            break;
        }
    }
    if (!_launchLink.isEmpty())
        _early << _launchLink;
}

void LaunchArgumentLinkSource::listen()
{
    if (_listening)
        return;
    _listening = true;
    // Delivered from the event loop, like every platform event.
    QMetaObject::invokeMethod(
        this,
        [this] {
            const QStringList early = std::exchange(_early, {});
            for (const QString& uri : early)
                Q_EMIT uriArrived(uri);
        },
        Qt::QueuedConnection);
}

void LaunchArgumentLinkSource::deliver(const QString& uri)
{
    if (!_listening || !_early.isEmpty()) {
        _early << uri;
        return;
    }
    Q_EMIT uriArrived(uri);
}
