#include "view/widgets/app_page_route.h"

#include <coroutine>

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/widgets/app_divider.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icon_badge.h"
#include "view/widgets/app_modal_layer.h"
#include "view/widgets/app_snack_bar.h"
#include "core/one_shot_resume.h"

namespace {
struct RouteClosedAwaiter {
    QPointer<AppPageRoute> route;

    bool await_ready() const noexcept { return !route; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        OneShotResume resume(handle);
        resume.track(QObject::connect(route, &AppPageRoute::closed, route, resume));
        resume.track(QObject::connect(route, &QObject::destroyed, [resume] { resume.later(); }));
    }
    void await_resume() const noexcept {}
};
} // namespace

AppPageRoute::AppPageRoute(const QString& title, const QIcon& icon, QWidget* page, QWidget* parent)
    : QWidget(parent), _page(page)
{
    setObjectName(QStringLiteral("appPageRoute"));
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("appPageRouteBar"));
    auto* row = new QHBoxLayout(bar);
    _barRow = row;
    row->setContentsMargins(10, 8, 18, 8);
    row->setSpacing(10);
    _back = new QToolButton(bar);
    _back->setObjectName(QStringLiteral("pageBack"));
    _back->setArrowType(Qt::LeftArrow);
    _back->setAutoRaise(true);
    _back->setFixedSize(40, 40);
    _back->setToolTip(tr2("Back", "返回"));
    _back->setAccessibleName(tr2("Back", "返回"));
    connect(_back, &QToolButton::clicked, this, &AppPageRoute::closePage);
    row->addWidget(_back);
    row->addWidget(new AppIconBadge({.icon = icon, .color = AppColorToken::accent, .size = 36, .iconSize = 20,
                                     .cornerRadius = 11, .backgroundOpacity = {}},
                                    bar));
    _title = new AppElidedLabel(title, bar);
    _title->setObjectName(QStringLiteral("appPageRouteTitle"));
    _title->setBold(true);
    _title->setPointSizeDelta(2);
    _title->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(_title, 1);
    column->addWidget(bar);
    column->addWidget(new AppDivider(this));

    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("appPageRouteContent"));
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    page->setParent(area);
    areaLayout->addWidget(page);
    new AppSnackBarHost(area);
    column->addWidget(area, 1);
}

void AppPageRoute::addBarWidget(QWidget* widget)
{
    _barRow->addWidget(widget);
}

void AppPageRoute::closePage()
{
    if (_closed)
        return;
    _closed = true;
    Q_EMIT closed();
}

AppPageRoute* AppPageRoute::of(const QWidget* widget)
{
    for (QWidget* w = const_cast<QWidget*>(widget); w; w = w->parentWidget())
        if (auto* route = qobject_cast<AppPageRoute*>(w))
            return route;
    return nullptr;
}

void AppPageRoute::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), AppTheme::current().pageBackground);
}

QCoro::Task<void> showAppPage(QWidget* context, const QString& title, const QIcon& icon, QWidget* page,
                              QList<QWidget*> barWidgets)
{
    QPointer<AppModalLayer> layer = new AppModalLayer(context->window(), 0.0);
    layer->setObjectName(QStringLiteral("appPageLayer"));
    // The page covers the whole layer and paints all of itself in the page colour: the
    // window below is not painted again with every change of the page.
    layer->setAttribute(Qt::WA_OpaquePaintEvent);
    auto* route = new AppPageRoute(title, icon, page);
    for (QWidget* widget : barWidgets)
        route->addBarWidget(widget);
    layer->setContent(route, [](const QSize& area) { return QRect(QPoint(0, 0), area); });
    QObject::connect(layer, &AppModalLayer::escapePressed, route, &AppPageRoute::closePage);
    layer->open();
    RouteClosedAwaiter awaiter{route};
    co_await awaiter;
    if (layer && !layer->isDestroying()) {
        layer->dismiss();
        layer->deleteLater();
    }
}

void openAppPage(QWidget* context, QWidget* page)
{
    auto* layer = new AppModalLayer(context->window(), 0.0);
    layer->setObjectName(QStringLiteral("appPageLayer"));
    // The page covers the whole layer and paints all of itself in the page colour: the
    // window below is not painted again with every change of the page.
    layer->setAttribute(Qt::WA_OpaquePaintEvent);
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
