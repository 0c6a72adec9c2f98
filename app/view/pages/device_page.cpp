#include "view/pages/device_page.h"

#include <QEvent>
#include <QLayout>
#include <QStackedLayout>

#include "view/widgets/app_loading_state.h"
#include "view/widgets/app_tab_order.h"
#include "view/widgets/dashboard_page.h"

DevicePage::DevicePage(Options options, QWidget* parent)
    : QWidget(parent), _startWhen(options.start), _stack(new QStackedLayout(this)),
      _start(this, [this] { startModel(); }), _refresh(this, [this] { refreshNow(); })
{
    // Built inside the page: a finished subtree that changes parent has the application's
    // style sheet propagated through all of it again.
    if (options.loadingState) {
        _loading = new AppLoadingState(std::nullopt, 60, this);
        _stack->addWidget(_loading);
    }
}

DevicePage::~DevicePage() = default;

void DevicePage::setPage(DashboardPage* page)
{
    _page = page;
    _stack->addWidget(page);
    _stack->setCurrentWidget(_loading ? static_cast<QWidget*>(_loading) : page);
}

DashboardPage* DevicePage::page() const
{
    const_cast<DevicePage*>(this)->ensurePage();
    return _page;
}

void DevicePage::ensurePage()
{
    if (!_page)
        buildPage();
}

bool DevicePage::isShowingLoadingState() const { return _loading && _stack->currentWidget() == _loading; }

void DevicePage::showPage()
{
    if (_page && _stack->currentWidget() != _page)
        _stack->setCurrentWidget(_page);
}

void DevicePage::scheduleRefresh() { _refresh.schedule(); }

void DevicePage::scheduleStart()
{
    _startScheduled = true;
    _start.schedule();
}

void DevicePage::refreshNow()
{
    _refresh.cancel();
    if (!modelReady()) {
        if (_loading)
            _stack->setCurrentWidget(_loading);
        return;
    }
    ensurePage();
    const ResponsiveLayout layout = Responsive::layoutOf(this);
    if (_layout != layout) {
        _layout = layout;
        applyLayoutClass(layout);
        _readingOrderChanged = true;
    }
    refresh();
    showPage();
    if (_readingOrderChanged) {
        _readingOrderChanged = false;
        AppTabOrder::followReading(_page);
    }
}

void DevicePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (_startWhen == ModelStart::everyShowAndLanguage || !_startScheduled)
        scheduleStart();
    scheduleRefresh();
}

void DevicePage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
        restyle();
        update();  // what resolves its colour roles when it paints
        scheduleRefresh();
        break;
    case QEvent::LanguageChange:
    case QEvent::LocaleChange:
        retranslate();
        if (_startWhen == ModelStart::everyShowAndLanguage)
            scheduleStart();
        scheduleRefresh();
        break;
    default:
        break;
    }
}

void DevicePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new layout class is applied at once, before the window's layout asks the page how
    // narrow it may be: still laid out for the old class, it would hold the window wider
    // than the size just granted.
    if (_layout && *_layout != Responsive::layoutOf(this) && _page && modelReady()) {
        refreshNow();
        // The layouts inside pass a new minimum up one posted request at a time, each after
        // the window's own: each is told now, so that the window reads the new one.
        for (QWidget* w : findChildren<QWidget*>())
            if (QLayout* inner = w->layout()) {
                inner->invalidate();
                w->updateGeometry();
            }
        updateGeometry();
    } else {
        scheduleRefresh();
    }
}
