#include "view/widgets/app_page_route.h"

#include <QPointer>

#include "view/widgets/app_modal_layer.h"

void openAppPage(QWidget* context, QWidget* page)
{
    auto* layer = new AppModalLayer(context->window(), 0.0);
    layer->setObjectName(QStringLiteral("appPageLayer"));
    layer->setContent(page, [](const QSize& area) { return QRect(QPoint(0, 0), area); });
    QObject::connect(layer, &AppModalLayer::escapePressed, page, [page] { closeAppPage(page); });
    QObject::connect(page, &QObject::destroyed, layer, [layer] {
        if (!layer->isDestroying()) {
            layer->dismiss();
            layer->deleteLater();
        }
    });
    layer->open();
}

void closeAppPage(QWidget* page)
{
    for (QWidget* w = page; w; w = w->parentWidget())
        if (auto* layer = qobject_cast<AppModalLayer*>(w->parentWidget()); layer && layer->content() == w) {
            layer->dismiss();
            w->deleteLater();
            layer->deleteLater();
            return;
        }
}
