/*
 * Shows one message bar at a time over the bottom of a window or panel. showAppSnackBar finds or
 * makes the host of the context's area, and the host dismisses the bar on show, then creates,
 * places and stacks the new one. The bar closes through dismiss, whether a button, the timer, a
 * swipe or the host asks for it. Its position comes from place, which runs again on each resize of
 * the area and on each drag step.
 */
#include "view/widgets/app_snack_bar.h"

#include <stdexcept>

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

#include "generated/app_localizations.h"
#include "view/responsive.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icon_badge.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_modal_layer.h"

namespace {
// Blends each channel linearly from base to over: an amount of 0 gives base, 1 gives over. A
// channel going from 1.0 to 0.0 at 0.10 ends at 0.90. The result is opaque, whatever the alpha of
// the inputs.
QColor mixed(const QColor& base, const QColor& over, double amount)
{
    return QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) * amount,
                            base.greenF() + (over.greenF() - base.greenF()) * amount,
                            base.blueF() + (over.blueF() - base.blueF()) * amount);
}
// Width of the coloured edge. The row's left margin adds 12 to it, so the content starts at 17 and
// a wider stripe moves it along.
constexpr int kStripe = 5;
} // namespace

AppSnackBar::AppSnackBar(const QString& message, AppFeedbackTone tone, AppSnackBarAction action, QWidget* area)
    : QWidget(area), _tone(tone)
{
    setObjectName(QStringLiteral("appSnackBar"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kStripe + 12, 10, 10, 10);
    row->setSpacing(12);
    const AppColorToken token = AppFeedbackToneStyle::token(tone);
    auto* glyph = new AppIconBadge({.icon = AppIcons::icon(AppFeedbackToneStyle::glyph(tone)), .color = token,
                                    .size = 34, .iconSize = 20, .cornerRadius = 10, .backgroundOpacity = 0.16},
                                   this);
    row->addWidget(glyph, 0, Qt::AlignVCenter);
    _message = new AppElidedLabel(message, this);
    _message->setObjectName(QStringLiteral("appSnackBarMessage"));
    // A message that names a file (a path, what it was kept as) takes several lines at a
    // narrow width; past these, the whole text is in the tooltip.
    _message->setMaxLines(kMaxLines);
    _message->setBold(true);
    _message->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(_message, 1);

    if (action.actionLabel) {
        auto* button = new QPushButton(*action.actionLabel, this);
        button->setObjectName(QStringLiteral("appSnackBarAction"));
        button->setFlat(true);
        button->setProperty("appButton", QStringLiteral("text"));
        row->addWidget(button, 0, Qt::AlignVCenter);
        _action = button;
        applyActionColor();
        // The handler is copied into the lambda because the click comes long after the
        // constructor's parameter is gone. The bar is dismissed first, so it is already hidden
        // when the handler runs; its deletion is deferred, so the lambda stays alive meanwhile.
        auto onAction = action.onAction;
        connect(button, &QPushButton::clicked, this, [this, onAction] {
            dismiss();
            if (onAction)
                onAction();
        });
    } else {
        auto* close = new QToolButton(this);
        close->setObjectName(QStringLiteral("appSnackBarClose"));
        close->setAutoRaise(true);
        close->setIcon(AppIcons::icon(AppGlyph::close));
        close->setIconSize(QSize(18, 18));
        close->setToolTip(tr2("Close", "关闭"));
        close->setAccessibleName(tr2("Close", "关闭"));
        row->addWidget(close, 0, Qt::AlignVCenter);
        _close = close;
        connect(close, &QToolButton::clicked, this, &AppSnackBar::dismiss);
    }
    // Only a bar with a usable action waits for the user.
    if (!(action.actionLabel && action.onAction)) {
        // The guarded pointer turns null when the bar is destroyed before the timer fires, for
        // example together with its area. A label without a handler still gets a button, but the
        // bar closes by itself.
        QPointer<AppSnackBar> self(this);
        _timer = Clock::instance().schedule(AppFeedbackToneStyle::snackBarDuration(tone), [self] {
            if (self)
                self->dismiss();
        });
    }
    setAccessibleName(message);
}

QString AppSnackBar::message() const { return _message->text(); }

void AppSnackBar::applyActionColor()
{
    if (!_action)
        return;
    const QString sheet = QStringLiteral("color: %1;").arg(AppFeedbackToneStyle::color(_tone, this).name());
    if (_action->styleSheet() != sheet) // setting it polishes again; only on a real change
        _action->setStyleSheet(sheet);
}

void AppSnackBar::changeEvent(QEvent* event)
{
    // A theme change brings a new palette; the action keeps the tone's colour of the new theme.
    if (event->type() == QEvent::PaletteChange)
        applyActionColor();
    QWidget::changeEvent(event);
}

void AppSnackBar::dismiss()
{
    // Several paths can lead here for the same bar, such as a click and then the host replacing
    // it; the flag lets dismissed() go out once. Deletion waits for the event loop because the
    // call may come from the bar's own button or mouse handler.
    if (_dismissed)
        return;
    _dismissed = true;
    _timer.cancel();
    hide();
    Q_EMIT dismissed();
    deleteLater();
}

void AppSnackBar::place()
{
    QWidget* area = parentWidget();
    if (!area)
        return;
    const bool mobile = Responsive::isMobile(area);
    // In the desktop layout an area 1000 wide gives a bar of 560 at x = 220, before the drag
    // offset is added.
    const int width = mobile ? area->width() - 2 * kMargin : std::min(kDesktopWidth, area->width() - 2 * kMargin);
    // heightForWidth is -1 when nothing in the layout depends on the width, so the minimum height
    // is the floor.
    const int height = std::max(layout()->heightForWidth(width), layout()->minimumSize().height());
    const int x = mobile ? kMargin : (area->width() - width) / 2;
    setGeometry(x + _dragOffset, area->height() - kMargin - height, width, height);
    // Applies the new geometry to the children now, since the check below needs the label's final
    // width.
    layout()->activate();
    const QString whole = _message->isElidedAt(_message->width()) ? _message->text() : QString();
    if (_message->toolTip() != whole)
        _message->setToolTip(whole);
}

void AppSnackBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppThemeContext::theme(this);
    const QColor toneColor = AppFeedbackToneStyle::color(_tone, this);
    const QColor fill = mixed(theme.colors.panel, toneColor, theme.isDark() ? 0.20 : 0.10);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 14, 14);
    p.fillPath(shape, fill);
    // The clip gives the square stripe the bar's rounded left corners. It is lifted before the
    // outline is drawn, as it would cut off the outer half of the pen.
    p.save();
    p.setClipPath(shape);
    p.fillRect(QRectF(0, 0, kStripe, height()), toneColor);
    p.restore();
    p.setPen(QPen(toneColor, 1));
    p.drawPath(shape);
}

// Swiping the bar sideways by more than a third of its width dismisses it.
void AppSnackBar::mousePressEvent(QMouseEvent* event)
{
    // Global coordinates, because the bar moves under the pointer and local ones would shift with
    // it.
    _dragStartX = qRound(event->globalPosition().x());
    event->accept();
}

void AppSnackBar::mouseMoveEvent(QMouseEvent* event)
{
    if (!_dragStartX)
        return;
    _dragOffset = qRound(event->globalPosition().x()) - *_dragStartX;
    place();
}

void AppSnackBar::mouseReleaseEvent(QMouseEvent*)
{
    // At a width of 560 the limit is 186, so a drag of 187 either way dismisses and 186 springs
    // back.
    const bool away = std::abs(_dragOffset) > width() / 3;
    _dragStartX.reset();
    // Cleared before place(), which adds the offset to the position.
    _dragOffset = 0;
    if (away)
        dismiss();
    else
        place();
}

AppSnackBarHost::AppSnackBarHost(QWidget* area) : QObject(area), _area(area)
{
    setObjectName(QStringLiteral("appSnackBarHost"));
    // The filter reports the area's resizes to eventFilter. As a direct child of the area, the
    // host is what of() finds there and is deleted with it.
    area->installEventFilter(this);
}

AppSnackBarHost& AppSnackBarHost::of(QWidget* context)
{
    if (!context)
        throw std::invalid_argument("a snack bar needs a widget of the window it belongs to");
    for (QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* host = w->findChild<AppSnackBarHost*>(QString(), Qt::FindDirectChildrenOnly))
            return *host;
        if (w->isWindow())
            return *new AppSnackBarHost(w);
    }
    throw std::logic_error("a widget without a window");
}

AppSnackBar* AppSnackBarHost::show(const QString& message, AppFeedbackTone tone, AppSnackBarAction action,
                                   const QWidget* context)
{
    // May still point to a bar that was dismissed but not yet deleted; dismiss() then returns at
    // once.
    if (_current)
        _current->dismiss();
    auto* bar = new AppSnackBar(message, tone, std::move(action), _area);
    _current = bar;
    bar->place();
    bar->show();
    bar->raise();
    // Layers that share the bar's area stay above it (dialogs, the progress overlay), except
    // the one that raised it and those below that one: a dialog's message is seen over its scrim.
    const QObjectList stack = _area->children(); // bottom to top
    // Stays -1 when the context is in no layer, so all visible layers go back above the bar. With
    // layers at 1 and 3 and a context inside the one at 1, only the one at 3 is raised. Going from
    // bottom to top keeps the raised layers in their order.
    qsizetype own = -1;
    for (qsizetype i = 0; i < stack.size(); ++i)
        if (auto* layer = qobject_cast<AppModalLayer*>(stack.at(i)); layer && context && layer->isAncestorOf(context))
            own = i;
    for (qsizetype i = own + 1; i < stack.size(); ++i)
        if (auto* layer = qobject_cast<AppModalLayer*>(stack.at(i)); layer && layer->isVisible())
            layer->raise();
    QAccessibleEvent alert(bar, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    return bar;
}

bool AppSnackBarHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _area && event->type() == QEvent::Resize && _current)
        _current->place();
    return QObject::eventFilter(watched, event);
}

AppSnackBar* showAppSnackBar(QWidget* context, const QString& message, AppFeedbackTone tone, AppSnackBarAction action)
{
    return AppSnackBarHost::of(context).show(message, tone, std::move(action), context);
}
