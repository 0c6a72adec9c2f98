#include "view/widgets/dashboard_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icon_badge.h"

DashboardPageHeader::DashboardPageHeader(const QString& title, const QIcon& icon, QWidget* trailing, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("dashboardPageHeader"));
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(12);
    _row->addWidget(new AppIconBadge({.icon = icon, .color = AppColorToken::accent, .size = 42, .iconSize = 23,
                                      .cornerRadius = 13, .backgroundOpacity = 0.12},
                                     this),
                    0, Qt::AlignVCenter);
    _title = new AppElidedLabel(title, this);
    _title->setObjectName(QStringLiteral("dashboardPageTitle"));
    _title->setBold(true);
    _title->setPointSizeDelta(5);
    _title->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _row->addWidget(_title, 1, Qt::AlignVCenter);
    setTrailing(trailing);
}

void DashboardPageHeader::setTrailing(QWidget* trailing)
{
    if (_trailing)
        _trailing->deleteLater();
    _trailing = trailing;
    if (trailing) {
        trailing->setParent(this);
        _row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
}

DashboardPage::DashboardPage(Options options, QWidget* parent)
    : QWidget(parent), _options(std::move(options)), _children(_options.children)
{
    setObjectName(QStringLiteral("dashboardPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    QWidget* holder = this;
    if (_options.scrollable) {
        _scroll = new QScrollArea(this);
        _scroll->setObjectName(QStringLiteral("dashboardPageScroll"));
        _scroll->setProperty("appTransparent", true);
        _scroll->setFrameShape(QFrame::NoFrame);
        _scroll->setWidgetResizable(true);
        // The window takes the width the content needs (minimumSizeHint); where it has not
        // (yet) taken it, the content scrolls across rather than being cut.
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        holder = new QWidget;
        // Its content's needs change as it lays itself out again; the page passes them on.
        holder->installEventFilter(this);
        _scroll->setWidget(holder);
        outer->addWidget(_scroll);
        _centering = new QHBoxLayout(holder);
    } else {
        _centering = new QHBoxLayout;
        outer->addLayout(_centering);
    }

    _column = new QWidget(holder);
    _column->setMaximumWidth(_options.maxWidth);
    _column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _columnLayout = new QVBoxLayout(_column);
    _columnLayout->setContentsMargins(0, 0, 0, 0);
    _columnLayout->setSpacing(_options.spacing);
    _header = new DashboardPageHeader(_options.title, _options.icon, nullptr, _column);
    _columnLayout->addWidget(_header);
    bool childTakesHeight = false;
    for (QWidget* child : _children)
        childTakesHeight = placeChild(child, -1) || childTakesHeight;
    // Top-aligned, unless a child of a fixed page takes the height that is left.
    if (_options.scrollable || !childTakesHeight)
        _columnLayout->addStretch(1);
    // Centred: the column grows up to its maximum width, the two spacers take the rest.
    _centering->setSpacing(0);
    _centering->addStretch(0);
    _centering->addWidget(_column, 1);
    _centering->addStretch(0);
    if (!_options.scrollable)
        _column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    applyLayoutClass(Responsive::isMobile(this));
}

bool DashboardPage::placeChild(QWidget* child, int index)
{
    if (child->parentWidget() != _column)
        child->setParent(_column);
    const bool expanding = child->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag;
    _columnLayout->insertWidget(index, child, expanding && !_options.scrollable ? 1 : 0);
    return expanding && !_options.scrollable;
}

void DashboardPage::setTitle(const QString& title)
{
    _options.title = title;
    _header->titleLabel()->setText(title);
}

void DashboardPage::addChild(QWidget* child)
{
    _children.append(child);
    const int last = _columnLayout->count() - 1;
    const bool stretched = _columnLayout->itemAt(last)->spacerItem() != nullptr;
    // A child that takes the height that is left replaces the stretch of a fixed page.
    if (placeChild(child, stretched ? last : -1) && stretched)
        delete _columnLayout->takeAt(_columnLayout->count() - 1);
}

void DashboardPage::applyLayoutClass(bool mobile)
{
    if (_mobile == mobile)
        return;
    _mobile = mobile;
    if (_options.scrollable)
        _centering->setContentsMargins(mobile ? 4 : 8, 2, mobile ? 4 : 8, 24);
    else
        _centering->setContentsMargins(0, 0, 0, mobile ? 12 : 20);
    if (_options.headerAction)
        _header->setTrailing(_options.headerAction(this, mobile));
}

QSize DashboardPage::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    if (_scroll && _scroll->widget()) {
        const int bar = _scroll->verticalScrollBar()->sizeHint().width();
        const int frame = 2 * _scroll->frameWidth();
        hint.setWidth(std::max(hint.width(), _scroll->widget()->minimumSizeHint().width() + bar + frame));
    }
    return hint;
}

bool DashboardPage::eventFilter(QObject* watched, QEvent* event)
{
    if (_scroll && watched == _scroll->widget() && event->type() == QEvent::LayoutRequest) {
        // After the content's layout has run: only a change of what it needs goes up.
        QMetaObject::invokeMethod(this, [this] {
            const int needs = _scroll && _scroll->widget() ? _scroll->widget()->minimumSizeHint().width() : 0;
            if (needs != _contentMinimumWidth) {
                _contentMinimumWidth = needs;
                updateGeometry();
            }
        }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void DashboardPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyLayoutClass(Responsive::isMobile(this));
}
