#include "view/widgets/main_navigation.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "view/app_theme.h"
#include "view/app_theme_context.h"
#include "view/widgets/app_icons.h"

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
        const AppColors& c = AppThemeContext::appColors(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, c.accent);
        g.setColorAt(1, c.violet);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(rect(), 12, 12);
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
    connect(_scroll, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        if (_strip)
            _strip->horizontalScrollBar()->setValue(v.toInt());
    });
}

void MainNavigation::setDestinations(const QList<PageDestination>& destinations)
{
    _destinations = destinations;
    _selected = std::clamp(_selected, 0, std::max(0, int(destinations.size()) - 1));
    rebuild();
}

void MainNavigation::setLayoutClass(ResponsiveLayout layout)
{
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
    requestCentre();
}

void MainNavigation::rebuild()
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    _items.clear();
    _strip = nullptr;
    const bool mobile = _layout == ResponsiveLayout::mobile;
    const bool desktop = _layout == ResponsiveLayout::desktop;
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
    if (!mobile)
        setFixedWidth(desktop ? kDesktopRailWidth : kTabletRailWidth);
    setFixedHeight(mobile ? 44 : QWIDGETSIZE_MAX);
    if (!mobile)
        setMinimumHeight(0);

    QWidget* itemsHost = nullptr;
    QBoxLayout* itemsLayout = nullptr;
    if (mobile) {
        _strip = new QScrollArea(this);
        _strip->setObjectName(QStringLiteral("pageChipStrip"));
        _strip->setFrameShape(QFrame::NoFrame);
        _strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _strip->setWidgetResizable(true);
        _strip->viewport()->setAutoFillBackground(false);
        QScroller::grabGesture(_strip->viewport(), QScroller::LeftMouseButtonGesture);
        QScroller::grabGesture(_strip->viewport(), QScroller::TouchGesture);
        itemsHost = new QWidget;
        itemsHost->setAutoFillBackground(false);
        itemsLayout = new QHBoxLayout(itemsHost);
        itemsLayout->setContentsMargins(0, 0, 0, 0);
        itemsLayout->setSpacing(8);
        _strip->setWidget(itemsHost);
        column->addWidget(_strip);
    } else {
        setObjectName(QStringLiteral("mainNavigation"));
        itemsHost = new QWidget(this);
        itemsLayout = new QVBoxLayout(itemsHost);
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
        itemsLayout->addWidget(item);
        _items << item;
    }
    if (mobile)
        itemsLayout->addStretch(1);
    else
        static_cast<QVBoxLayout*>(itemsLayout)->addStretch(1);
    restyle();
    requestCentre();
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
    _centrePending = true;
    QTimer::singleShot(0, this, [this] {
        _centrePending = false;
        centreSelectedChip();
    });
}

void MainNavigation::centreSelectedChip()
{
    if (!_strip || _selected < 0 || _selected >= _items.size())
        return;
    QWidget* chip = _items.at(_selected);
    QScrollBar* bar = _strip->horizontalScrollBar();
    const int target = std::clamp(chip->x() + chip->width() / 2 - _strip->viewport()->width() / 2, bar->minimum(),
                                  bar->maximum());
    _scroll->stop();
    _scroll->setStartValue(bar->value());
    _scroll->setEndValue(target);
    _scroll->start();
}
