/*
 * Shows the page destinations as a side rail of buttons or, on mobile, as a strip of chips that
 * scrolls between two chevrons. rebuild discards the content and makes it anew when the
 * destinations or the layout change, and restyle marks the selected item. Chevrons, focus and
 * selection scroll through scrollStripTo, which clamps the target and runs the one shared
 * animation; the wheel sets the bar directly. A click only emits selectionRequested and leaves
 * _selected to setSelected. Centring, and revealing after a resize, wait for the event loop,
 * because the chips need their layout first.
 */
#include "view/widgets/main_navigation.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/app_theme_context.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/workspace_icons.h"

namespace {
// The product mark: a rounded square with a gradient from accent towards violet.
class ProductMark final : public QWidget {
public:
    explicit ProductMark(QWidget* parent) : QWidget(parent) { setFixedSize(42, 42); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Read at each paint, so the gradient takes the theme's present colours.
        const AppColors& c = AppThemeContext::appColors(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, c.accent);
        g.setColorAt(1, c.violet);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(rect(), 12, 12);
        // A 24 px icon in the 42 px square leaves (42 - 24) / 2 = 9 on each side.
        p.drawPixmap(9, 9, AppIcons::tinted(AppIcons::icon(AppGlyph::batteryCharging), Qt::white, 24, devicePixelRatioF()));
    }
};
} // namespace

MainNavigation::MainNavigation(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mainNavigation"));
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    _scroll = new QVariantAnimation(this);
    _scroll->setDuration(250);
    _scroll->setEasingCurve(QEasingCurve::OutCubic);
    // The animation lives as long as the widget while the strip comes and goes with rebuild, hence
    // the test.
    connect(_scroll, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        if (_strip)
            _strip->horizontalScrollBar()->setValue(v.toInt());
    });
    connect(_scroll, &QVariantAnimation::finished, this, &MainNavigation::updateChevrons);
}

void MainNavigation::setDestinations(const QList<PageDestination>& destinations)
{
    _destinations = destinations;
    // Keeps the selection inside a shorter list: 5 with three destinations becomes 2. For an empty
    // list the upper bound is held at 0, as std::clamp needs bounds in order.
    _selected = std::clamp(_selected, 0, std::max(0, int(destinations.size()) - 1));
    rebuild();
}

void MainNavigation::setLayoutClass(ResponsiveLayout layout)
{
    // The same layout is skipped only once there are items.
    if (_layout == layout && !_items.isEmpty())
        return;
    _layout = layout;
    rebuild();
}

void MainNavigation::setSelected(int index)
{
    if (index == _selected)
        return;
    _selected = index;
    restyle();
    // Only asks for the scroll; in the rail layouts, which have no strip, this does nothing.
    requestCentre();
}

void MainNavigation::rebuild()
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    // Forgotten before they go: the filter hears of the old strip's children as they die.
    _items.clear();
    _strip = nullptr;
    _previous = _next = nullptr;
    // Stopped so that no value meant for the old strip is applied to the new one.
    _scroll->stop();
    while (QLayoutItem* item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const bool mobile = _layout == ResponsiveLayout::mobile;
    const bool desktop = _layout == ResponsiveLayout::desktop;
    // setFixedWidth sets both limits, so a former rail width has to be undone before the mobile
    // strip can stretch.
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
    if (!mobile)
        setFixedWidth(desktop ? kDesktopRailWidth : kTabletRailWidth);
    // Outside mobile this lifts the maximum but raises the minimum just as far, so the minimum is
    // put back to 0 next.
    setFixedHeight(mobile ? 44 : QWIDGETSIZE_MAX);
    if (!mobile)
        setMinimumHeight(0);

    QWidget* itemsHost = nullptr;
    QBoxLayout* itemsLayout = nullptr;
    if (mobile) {
        // The chevrons stand beside the strip, not over it: no chip is ever under one.
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("pageStripRow"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(4);
        _previous = chevron(false);
        _strip = new QScrollArea(row);
        _strip->setObjectName(QStringLiteral("pageChipStrip"));
        _strip->setProperty("appTransparent", true);
        _strip->setFrameShape(QFrame::NoFrame);
        _strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _strip->setWidgetResizable(true);
        _strip->setFocusPolicy(Qt::NoFocus);
        _strip->viewport()->setAutoFillBackground(false);
        // The wheel and resize events of a scroll area arrive at its viewport, so the filter sits
        // there and not on the strip.
        _strip->viewport()->installEventFilter(this);
        QScroller::grabGesture(_strip->viewport(), QScroller::LeftMouseButtonGesture);
        QScroller::grabGesture(_strip->viewport(), QScroller::TouchGesture);
        // Made without a parent; setWidget below hands it over to the scroll area.
        itemsHost = new QWidget;
        itemsHost->setAutoFillBackground(false);
        itemsLayout = new QHBoxLayout(itemsHost);
        itemsLayout->setContentsMargins(0, 0, 0, 0);
        itemsLayout->setSpacing(8);
        _strip->setWidget(itemsHost);
        _next = chevron(true);
        rowLayout->addWidget(_previous);
        rowLayout->addWidget(_strip, 1);
        rowLayout->addWidget(_next);
        QScrollBar* bar = _strip->horizontalScrollBar();
        // Whether the chips overflow is known only after the layout has set the bar's range, so
        // the chevrons are checked again at that point.
        connect(bar, &QScrollBar::rangeChanged, this, &MainNavigation::updateChevrons);
        connect(bar, &QScrollBar::valueChanged, this, &MainNavigation::updateChevrons);
        column->addWidget(row);
    } else {
        setObjectName(QStringLiteral("mainNavigation"));
        itemsHost = new QWidget(this);
        itemsLayout = new QVBoxLayout(itemsHost);
        // The desktop rail has 12 px at the sides, the narrower tablet rail 8.
        itemsLayout->setContentsMargins(desktop ? 12 : 8, 14, desktop ? 12 : 8, 14);
        itemsLayout->setSpacing(6);
        auto* markRow = new QHBoxLayout;
        markRow->setSpacing(10);
        markRow->addWidget(new ProductMark(itemsHost), 0, desktop ? Qt::AlignLeft : Qt::AlignHCenter);
        if (desktop) {
            auto* name = new QLabel(QStringLiteral("Quorvane"), itemsHost);
            name->setObjectName(QStringLiteral("productName"));
            name->setWordWrap(true);
            QFont f = name->font();
            f.setBold(true);
            f.setPointSizeF(f.pointSizeF() + 3);
            name->setFont(f);
            markRow->addWidget(name, 1);
        }
        itemsLayout->addLayout(markRow);
        itemsLayout->addSpacing(14);
        column->addWidget(itemsHost);
    }

    // _items and _destinations share their indexes; restyle, the click signal and the key handling
    // rely on that.
    for (int i = 0; i < _destinations.size(); ++i) {
        const PageDestination& d = _destinations.at(i);
        auto* item = new QToolButton(itemsHost);
        item->setObjectName(QStringLiteral("navItem_") + PageCatalog::name(d.kind));
        item->setCheckable(true);
        item->setIconSize(QSize(22, 22));
        item->setText(d.title);
        item->setToolTip(d.title);
        item->setAccessibleName(d.title);
        item->setCursor(Qt::PointingHandCursor);
        if (mobile) {
            item->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            item->setFixedHeight(44);
        } else {
            item->setToolButtonStyle(desktop ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
            item->setFixedHeight(50);
            item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        }
        connect(item, &QToolButton::clicked, this, [this, i] { Q_EMIT selectionRequested(i); });
        // Focus and arrow keys are handled in eventFilter for the strip only; rail items keep Qt's
        // own key handling.
        if (mobile)
            item->installEventFilter(this);
        itemsLayout->addWidget(item);
        _items << item;
    }
    // The stretch takes the spare room, so the items stay together at the start.
    if (mobile)
        itemsLayout->addStretch(1);
    else
        static_cast<QVBoxLayout*>(itemsLayout)->addStretch(1);
    // The order matters little for the chevrons here, as the bar has no final range yet; the
    // centring is queued until it has one.
    restyle();
    updateChevrons();
    requestCentre();
}

QAbstractButton* MainNavigation::previousButton() const { return _previous; }

QAbstractButton* MainNavigation::nextButton() const { return _next; }

bool MainNavigation::scrolling() const
{
    // True from the moment a scroll is queued, not only while it moves, so a caller can tell when
    // the strip has come to rest.
    return _strip && (_centrePending || _revealPending || _scroll->state() == QAbstractAnimation::Running);
}

QToolButton* MainNavigation::chevron(bool forward)
{
    // Has no parent yet; adding it to the row's layout gives it one. It starts hidden and
    // updateChevrons shows it once the chips overflow.
    auto* button = new QToolButton;
    button->setObjectName(forward ? QStringLiteral("pageStripNext") : QStringLiteral("pageStripPrevious"));
    const QString name = forward ? tr2("More pages", "更多页面") : tr2("Previous pages", "前面的页面");
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setIcon(WorkspaceIcons::icon(forward ? WorkspaceGlyph::chevronRight : WorkspaceGlyph::chevronLeft));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(32, 44);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // The keyboard reaches every chip itself (the strip follows the focus): the chevrons are
    // for the pointer and would only be two more stops.
    button->setFocusPolicy(Qt::NoFocus);
    // A held button keeps sending clicks, and pageStrip counts each from the end of the running
    // scroll, so the steps add up.
    button->setAutoRepeat(true);
    button->hide();
    connect(button, &QToolButton::clicked, this, [this, forward] { pageStrip(forward ? 1 : -1); });
    return button;
}

void MainNavigation::updateChevrons()
{
    if (!_strip)
        return;
    const QScrollBar* bar = _strip->horizontalScrollBar();
    const bool overflows = bar->maximum() > bar->minimum();
    // The end a scroll is heading to counts as reached, so a held chevron stops at once.
    const int value = _scroll->state() == QAbstractAnimation::Running ? _scroll->endValue().toInt() : bar->value();
    // Both appear together and only their enabled state differs, so the strip keeps its width when
    // an end is reached.
    for (QToolButton* button : {_previous, _next}) {
        button->setVisible(overflows);
        button->setEnabled(button == _previous ? value > bar->minimum() : value < bar->maximum());
    }
}

void MainNavigation::scrollStripTo(int value)
{
    QScrollBar* bar = _strip->horizontalScrollBar();
    // Callers may pass targets beyond the ends; with a range of 0 to 500, -68 becomes 0 and 620
    // becomes 500.
    value = std::clamp(value, bar->minimum(), bar->maximum());
    _scroll->stop();
    // Stopping early does not emit finished, so the chevrons have to be brought up to date here.
    if (value == bar->value()) {
        updateChevrons();
        return;
    }
    _scroll->setStartValue(bar->value());
    _scroll->setEndValue(value);
    _scroll->start();
    // Called after the start, so that updateChevrons judges by the new end value and not by the
    // current position.
    updateChevrons();
}

void MainNavigation::pageStrip(int direction)
{
    if (!_strip)
        return;
    const QScrollBar* bar = _strip->horizontalScrollBar();
    const int from = _scroll->state() == QAbstractAnimation::Running ? _scroll->endValue().toInt() : bar->value();
    const int view = _strip->viewport()->width();
    // The chip cut at the edge being paged to becomes the first whole one on the other side.
    int target = from + direction * std::max(1, view * 3 / 4);
    for (QAbstractButton* chip : _items) {
        // Forward, the first chip past the right edge counts: from 0 with a view of 300, a chip at
        // 240 that is 100 wide ends at 339, so the target is 240.
        if (direction > 0 && chip->geometry().right() > from + view) {
            target = chip->x();
            break;
        }
        // Backward there is no break, so the last chip that starts before the edge wins. From 600
        // with a view of 300, a chip at 560 that is 100 wide gives 659 + 1 - 300 = 360, which puts
        // its right end at the view's right edge.
        if (direction < 0 && chip->x() < from)
            target = chip->geometry().right() + 1 - view;
    }
    scrollStripTo(target);
}

void MainNavigation::revealChip(QWidget* chip)
{
    if (!_strip)
        return;
    const QScrollBar* bar = _strip->horizontalScrollBar();
    // Measured from where a running scroll will end, or a chip about to leave the view would pass
    // for visible.
    const int from = _scroll->state() == QAbstractAnimation::Running ? _scroll->endValue().toInt() : bar->value();
    const int view = _strip->viewport()->width();
    // Moves by the least needed and not at all for a chip in full view. right() is the last pixel
    // inside: at 0 with a view of 300, a chip ending at 299 fits, and one ending at 300 scrolls by
    // 1.
    if (chip->x() < from)
        scrollStripTo(chip->x());
    else if (chip->geometry().right() >= from + view)
        scrollStripTo(chip->geometry().right() + 1 - view);
}

bool MainNavigation::eventFilter(QObject* watched, QEvent* event)
{
    if (_strip && watched == _strip->viewport()) {
        if (event->type() == QEvent::Wheel) {
            // A plain wheel turns the strip: it has no other way to scroll.
            const auto* wheel = static_cast<QWheelEvent*>(event);
            const QPoint delta = wheel->angleDelta();
            // Takes the stronger axis, so a sideways wheel works too.
            const int steps = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
            QScrollBar* bar = _strip->horizontalScrollBar();
            if (steps != 0 && bar->maximum() > bar->minimum()) {
                _scroll->stop();
                // A usual notch is 120 units and moves 60 px; turning the wheel forward gives
                // positive steps and goes back towards the start. The animation is stopped first,
                // or it would overwrite the new position.
                bar->setValue(bar->value() - steps * 60 / 120);
            }
            // Consumed even when nothing overflows, so the scroll area does not act on the wheel a
            // second time.
            return true;
        }
        if (event->type() == QEvent::Resize && !_revealPending) {
            // Resizes come in bursts; one queued call brings the selected chip back into view
            // after the layout has settled.
            _revealPending = true;
            QTimer::singleShot(0, this, [this] {
                _revealPending = false;
                if (_selected >= 0 && _selected < _items.size())
                    revealChip(_items.at(_selected));
            });
        }
        return false;
    }
    const auto chip = std::find(_items.cbegin(), _items.cend(), watched);
    if (chip == _items.cend())
        return false;
    const int index = int(chip - _items.cbegin());
    if (event->type() == QEvent::FocusIn) {
        revealChip(_items.at(index));
    } else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        int next = -1;
        if (key == Qt::Key_Left || key == Qt::Key_Right)
            next = index + (((key == Qt::Key_Right) != rtl) ? 1 : -1);
        else if (key == Qt::Key_Home)
            next = 0;
        else if (key == Qt::Key_End)
            next = int(_items.size()) - 1;
        else
            return false;
        // At either end the focus stays where it is, and the key is still consumed. Moving the
        // focus raises FocusIn, which reveals the chip; the selected page does not change.
        if (next >= 0 && next < _items.size())
            _items.at(next)->setFocus(Qt::TabFocusReason);
        return true;
    }
    return false;
}

void MainNavigation::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A live theme change: the icons are tinted pixmaps and take the new ink only when redrawn.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) &&
        _tintedDark != AppTheme::current().isDark())
        restyle();
}

void MainNavigation::restyle()
{
    // Remembers which brightness the icons were tinted for; changeEvent restyles only when this no
    // longer matches, so other palette or style changes cost nothing.
    _tintedDark = AppTheme::current().isDark();
    const AppColors& colors = AppThemeContext::appColors(this);
    QColor tint = colors.accent;
    tint.setAlphaF(0.14);
    const QColor ink = AppTheme::current().text;
    for (int i = 0; i < _items.size(); ++i) {
        auto* item = static_cast<QToolButton*>(_items.at(i));
        const bool selected = i == _selected;
        const PageDestination& d = _destinations.at(i);
        item->setChecked(selected);
        item->setIcon(AppIcons::tinted(selected ? d.selectedIcon : d.icon, selected ? colors.accent : ink, 22,
                                       devicePixelRatioF()));
        const QString align = _layout == ResponsiveLayout::desktop ? QStringLiteral("text-align: left;") : QString();
        // The unselected item has a transparent border of the same width, so its content does not
        // shift when it is selected. HexArgb keeps the tint's alpha, which the plain colour name
        // would lose.
        item->setStyleSheet(
            selected ? QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 12px; background: %2; "
                                      "font-weight: bold; padding: 0 12px; %3 }")
                           .arg(colors.accent.name(), tint.name(QColor::HexArgb), align)
                     : QStringLiteral("QToolButton { border: 1px solid transparent; border-radius: 12px; padding: 0 12px; %1 }")
                           .arg(align));
    }
}

void MainNavigation::requestCentre()
{
    if (!_strip || _centrePending)
        return;
    // Several requests in a row, such as a rebuild followed by a selection, end in one scroll to
    // the latest selected chip.
    _centrePending = true;
    QTimer::singleShot(0, this, [this] {
        _centrePending = false;
        centreSelectedChip();
    });
}

void MainNavigation::centreSelectedChip()
{
    // Checked when the timer fires, since the strip may be gone and the selection out of range by
    // then.
    if (!_strip || _selected < 0 || _selected >= _items.size())
        return;
    QWidget* chip = _items.at(_selected);
    // A chip at 500 that is 100 wide, in a view of 300, gives 550 - 150 = 400; near the ends
    // scrollStripTo clamps it, so the first and last chips are not centred.
    scrollStripTo(chip->x() + chip->width() / 2 - _strip->viewport()->width() / 2);
}
