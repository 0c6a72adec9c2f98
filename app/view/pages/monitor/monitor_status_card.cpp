/*
 * Shows the summary row and opens or closes the status list under it by animating the height of a
 * holder widget. A click changes nothing by itself: it goes out as toggleRequested(), and the new
 * state comes back through setState(), the one place where _expanded is written. setState() fills
 * the row and the list first, then settle() measures the list and either jumps to the target
 * height or starts the animation. The event filter refits the list when the holder's width
 * changes.
 */
#include "view/pages/monitor/monitor_status_card.h"

#include <QEvent>
#include <QVBoxLayout>

#include "view/pages/monitor/monitor_status_list.h"
#include "view/widgets/app_surface.h"

MonitorStatusCard::MonitorStatusCard(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("monitor-status-card"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Made from the outside in, each widget inside its final parent: a finished subtree that
    // changes parent has the application's style sheet propagated through all of it again.
    auto* surface = new AppSurface(nullptr, AppSurface::Options{.padding = QMargins(12, 10, 12, 10)}, this);
    outer->addWidget(surface);
    auto* content = new QWidget(surface);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _summary = new MonitorStatusSummary(content);
    column->addWidget(_summary);
    // The list stands at its full height inside a holder whose height is animated, so the
    // opening shows the list's top first and nothing below the holder's edge.
    _reveal = new QWidget(content);
    _reveal->setFixedHeight(0);
    _reveal->installEventFilter(this);
    _list = new MonitorStatusList(_reveal);
    _list->hide();
    column->addWidget(_reveal);
    surface->setChild(content);

    _animation.setDuration(kRevealMs);
    _animation.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setRevealHeight(v.toInt()); });
    connect(&_animation, &QVariantAnimation::finished, this, [this] {
        if (!_expanded)
            _list->hide();
    });
    connect(_summary, &QAbstractButton::clicked, this, [this] {
        // A checkable button has already flipped its checked state when clicked arrives, so this
        // puts it back until setState() brings the new one.
        _summary->setChecked(_expanded);  // the model decides; the row follows it
        Q_EMIT toggleRequested();
    });
}

int MonitorStatusCard::revealedHeight() const { return _reveal->height(); }

int MonitorStatusCard::targetHeight() const
{
    return _expanded ? _list->heightFor(_reveal->width() > 0 ? _reveal->width() : width(), _maxScroll) : 0;
}

void MonitorStatusCard::setRevealHeight(int h)
{
    // setFixedHeight() also sets the minimum, so a height that matches by chance is not enough to
    // skip it.
    if (_reveal->height() != h || _reveal->minimumHeight() != h)
        _reveal->setFixedHeight(h);
}

void MonitorStatusCard::setState(const MonitorStatusSummary::Content& summary, const QList<MonitorStatusItem>& items,
                                 bool hasData, const AppLocalizations& l10n, ResponsiveLayout layout, int windowHeight)
{
    _summary->setContent(summary);
    _list->setItems(items, hasData, l10n);
    _maxScroll = MonitorStatusList::maxScrollHeight(layout, windowHeight);
    _list->setScrollLimit(_maxScroll);
    const bool toggled = summary.expanded != _expanded;
    _expanded = summary.expanded;
    if (toggled || _first) {
        settle(!_first && isVisible());
    } else if (_animation.state() != QAbstractAnimation::Running) {
        // New items or a new window height can change the list's height. A running animation is
        // left alone, as settling here would cut it short.
        settle(false);
    }
    _first = false;
}

void MonitorStatusCard::settle(bool animate)
{
    const int width = _reveal->width() > 0 ? _reveal->width() : std::max(1, this->width());
    if (_expanded) {
        // The holder has no layout, so the list is placed by hand, at full height before the
        // opening starts.
        _list->setGeometry(0, 0, width, _list->heightFor(width, _maxScroll));
        _list->show();
    }
    const int target = targetHeight();
    _animation.stop();
    if (!animate) {
        setRevealHeight(target);
        if (!_expanded)
            _list->hide();
        return;
    }
    // Starting from the present height lets a reversal at 120 of 300 pixels go on from 120 without
    // a jump.
    _animation.setStartValue(_reveal->height());
    _animation.setEndValue(target);
    _animation.start();
}

bool MonitorStatusCard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _reveal && event->type() == QEvent::Resize) {
        const int width = _reveal->width();
        // The animation resizes the holder at each step, but only a new width can wrap the chips
        // differently.
        if (_list->width() != width)
            _list->setGeometry(0, 0, width, _list->heightFor(width, _maxScroll));
        if (_expanded && _animation.state() != QAbstractAnimation::Running)
            setRevealHeight(targetHeight());
    }
    return QWidget::eventFilter(watched, event);
}
