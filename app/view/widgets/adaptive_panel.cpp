/*
 * Frames a content widget and lets a coroutine wait until the frame is closed. The close button, a
 * header drag, a tap outside and Escape all end in close, whose first call emits closed. That
 * signal, or the panel's destruction, resumes showAdaptivePanel, which then removes the layer. The
 * layer's placement callback chooses between sheet and dialog, and painting and dragging follow
 * that flag.
 */
#include "view/widgets/adaptive_panel.h"

#include <coroutine>

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/one_shot_resume.h"
#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/responsive.h"
#include "view/widgets/app_divider.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icon_badge.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_modal_layer.h"
#include "view/widgets/app_snack_bar.h"

namespace {
constexpr int kCornerRadius = 22;
constexpr int kDragCloseDistance = 90;

// Resumes the waiting coroutine once, when the panel closes or is destroyed.
struct PanelClosedAwaiter {
    // Turns null when the panel is destroyed, so await_ready can skip the wait for a panel that is
    // already gone.
    QPointer<AdaptivePanel> panel;

    bool await_ready() const noexcept { return !panel; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        OneShotResume resume(handle);
        resume.track(QObject::connect(panel, &AdaptivePanel::closed, panel, resume));
        // Covers a panel deleted without close, for instance along with its window, which would
        // otherwise leave the coroutine waiting for ever. The signal comes from inside the
        // destructor, so this path uses later() and not the direct call.
        resume.track(QObject::connect(panel, &QObject::destroyed, [resume] { resume.later(); }));
    }
    void await_resume() const noexcept {}
};
} // namespace

AdaptivePanel::AdaptivePanel(const QString& title, const QIcon& icon, QWidget* content, QWidget* parent)
    : QWidget(parent), _content(content)
{
    setObjectName(QStringLiteral("adaptivePanel"));
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("adaptivePanelHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(18, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(new AppIconBadge({.icon = icon, .color = AppColorToken::accent, .size = 42, .iconSize = 23, .cornerRadius = 13, .backgroundOpacity = {}}, header));
    _title = new AppElidedLabel(title, header);
    _title->setObjectName(QStringLiteral("adaptivePanelTitle"));
    _title->setBold(true);
    _title->setPointSizeDelta(2);
    _title->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(_title, 1);
    _close = new QToolButton(header);
    _close->setObjectName(QStringLiteral("adaptivePanelClose"));
    _close->setIcon(AppIcons::icon(AppGlyph::close));
    _close->setIconSize(QSize(20, 20));
    _close->setFixedSize(40, 40);
    _close->setAutoRaise(true);
    _close->setToolTip(tr2("Close", "取消"));
    _close->setAccessibleName(tr2("Close", "取消"));
    _close->setStyleSheet(QStringLiteral("QToolButton { border-radius: 20px; }"));
    connect(_close, &QToolButton::clicked, this, &AdaptivePanel::close);
    row->addWidget(_close);
    column->addWidget(header);
    column->addWidget(new AppDivider(this));

    _contentArea = new QWidget(this);
    _contentArea->setObjectName(QStringLiteral("adaptivePanelContent"));
    auto* contentLayout = new QVBoxLayout(_contentArea);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    // content must not be null. The content area becomes its parent and so deletes it with the
    // panel.
    content->setParent(_contentArea);
    contentLayout->addWidget(content);
    // Snack bars raised by the content appear inside the panel.
    new AppSnackBarHost(_contentArea);
    column->addWidget(_contentArea, 1);
}

// Only announces the closing and does not hide or delete the panel. It hides QWidget::close, which
// a call through a QWidget pointer would still reach.
void AdaptivePanel::close()
{
    if (_closed)
        return;
    // Set before the signal, so a second close made by a listener returns at once and closed is
    // emitted at most once.
    _closed = true;
    Q_EMIT closed();
}

QRect AdaptivePanel::placement(const QSize& area, bool sheet)
{
    // An area of 400 by 800 gives a sheet 736 high that starts at y 64 and touches the bottom
    // edge.
    if (sheet) {
        const int height = qRound(area.height() * 0.92);
        return QRect(0, area.height() - height, area.width(), height);
    }
    // An area of 1200 by 900 gives 760 by 774 at (220, 63). In a low one the edge distance wins:
    // at a height of 300, 252 is taken over 258. Areas under 48 make these values negative, hence
    // the clamp to 0 below.
    const int width = std::min(kDialogWidth, area.width() - 2 * kEdge);
    const int height = std::min(qRound(area.height() * 0.86), area.height() - 2 * kEdge);
    return QRect((area.width() - width) / 2, (area.height() - height) / 2, std::max(width, 0), std::max(height, 0));
}

void AdaptivePanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppTheme::current();
    p.setPen(QPen(theme.divider, 1));
    p.setBrush(theme.colors.panel);
    // The half pixel insets keep the one pixel outline sharp. For a sheet the rectangle runs 22
    // below the widget, where the lower rounded corners are cut off, so the bottom looks square.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, _sheet ? kCornerRadius : -0.5);
    // The sheet has no drag handle: dragging its header down closes it all the same.
    p.drawRoundedRect(r, kCornerRadius, kCornerRadius);
}

void AdaptivePanel::mousePressEvent(QMouseEvent* event)
{
    // Only a sheet starts a drag, and only in its top 72 pixels. A press that a child such as the
    // close button accepts does not arrive here.
    if (_sheet && event->position().y() < 72)
        _dragStartY = qRound(event->globalPosition().y());
    QWidget::mousePressEvent(event);
}

void AdaptivePanel::mouseReleaseEvent(QMouseEvent* event)
{
    // The distance is judged on release, in global coordinates, and only downwards: from 500, a
    // release at 590 leaves the sheet open and 591 closes it.
    if (_dragStartY && qRound(event->globalPosition().y()) - *_dragStartY > kDragCloseDistance) {
        _dragStartY.reset();
        close();
        return;
    }
    _dragStartY.reset();
    QWidget::mouseReleaseEvent(event);
}

QCoro::Task<void> showAdaptivePanel(QWidget* context, const QString& title, const QIcon& icon, QWidget* content)
{
    // The window may destroy the layer during the wait, so it is held by a QPointer and tested
    // again before use.
    QPointer<AppModalLayer> layer = new AppModalLayer(context->window(), 0.45);
    layer->setObjectName(QStringLiteral("adaptivePanelLayer"));
    auto* panel = new AdaptivePanel(title, icon, content);
    layer->setContent(panel, [panel](const QSize& area) {
        const bool sheet = Responsive::layoutForWidth(area.width()) == ResponsiveLayout::mobile;
        // The flag is set in the same call that computes the rectangle, so shape and position
        // agree when the area crosses the width limit.
        panel->setSheet(sheet);
        return AdaptivePanel::placement(area, sheet);
    });
    QObject::connect(layer, &AppModalLayer::barrierTapped, panel, &AdaptivePanel::close);
    QObject::connect(layer, &AppModalLayer::escapePressed, panel, &AdaptivePanel::close);
    layer->open();
    PanelClosedAwaiter awaiter{panel};
    co_await awaiter;
    // After the wait only the layer is touched: context, content and the reference parameters may
    // be gone by then. deleteLater is needed because the coroutine may have been resumed from
    // within the panel's own signal.
    if (layer && !layer->isDestroying()) {
        layer->dismiss();
        layer->deleteLater();
    }
}
