#include "view/widgets/app_dialog.h"

#include <coroutine>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/one_shot_resume.h"
#include "generated/app_localizations.h"
#include "view/responsive.h"
#include "view/widgets/app_divider.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icon_badge.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_modal_layer.h"
#include "view/widgets/app_wrap_layout.h"

namespace {
constexpr int kDialogCornerRadius = 24;

int contentHeight(QWidget* content, int width)
{
    if (!content)
        return 0;
    if (content->hasHeightForWidth())
        return content->heightForWidth(width);
    if (content->layout() && content->layout()->hasHeightForWidth())
        return content->layout()->totalHeightForWidth(width);
    return std::max({content->sizeHint().height(), content->minimumSizeHint().height(), content->minimumHeight()});
}

// The theme's button styles: the default action filled, a flat one as text, others outlined,
// unless the caller chose one.
void styleAction(QAbstractButton* button)
{
    auto* push = qobject_cast<QPushButton*>(button);
    if (!push || push->property("appButton").isValid())
        return;
    const char* role = push->isDefault() ? "filled" : push->isFlat() ? "text" : "outlined";
    push->setProperty("appButton", QString::fromLatin1(role));
}
} // namespace

AppDialog::AppDialog(Options options, QWidget* parent) : QWidget(parent), _maxWidth(options.maxWidth)
{
    setObjectName(QStringLiteral("appDialog"));
    setAccessibleName(options.title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _header = new QWidget(this);
    auto* header = new QHBoxLayout(_header);
    header->setContentsMargins(20, 16, 14, 16);
    header->setSpacing(14);
    const AppColorToken toneToken = AppFeedbackToneStyle::token(options.tone);
    _badge = new AppIconBadge({.icon = options.icon, .color = toneToken, .size = 42, .iconSize = 23, .cornerRadius = 13, .backgroundOpacity = {}},
                              _header);
    header->addWidget(_badge, 0, Qt::AlignVCenter);
    _title = new AppElidedLabel(options.title, _header);
    _title->setObjectName(QStringLiteral("appDialogTitle"));
    _title->setMaxLines(2);
    _title->setBold(true);
    _title->setPointSizeDelta(2);
    _title->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->addWidget(_title, 1);
    if (options.closeButton) {
        _close = new QToolButton(_header);
        _close->setObjectName(QStringLiteral("appDialogClose"));
        _close->setAutoRaise(true);
        _close->setIcon(AppIcons::icon(AppGlyph::close));
        _close->setIconSize(QSize(20, 20));
        _close->setToolTip(tr2("Close", "关闭"));
        _close->setAccessibleName(tr2("Close", "关闭"));
        connect(_close, &QToolButton::clicked, this, [this] { done(); });
        header->addWidget(_close, 0, Qt::AlignVCenter);
    }
    column->addWidget(_header);
    column->addWidget(new AppDivider(this));

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("appDialogContent"));
    _scroll->setProperty("appTransparent", true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _contentHolder = new QWidget;
    auto* holder = new QVBoxLayout(_contentHolder);
    holder->setContentsMargins(22, 22, 22, 22);
    _content = options.content;
    if (_content)
        holder->addWidget(_content);
    holder->addStretch(1);
    _scroll->setWidget(_contentHolder);
    column->addWidget(_scroll, 1);

    if (!options.actions.isEmpty()) {
        _lowerDivider = new AppDivider(this);
        column->addWidget(_lowerDivider);
        _actionRow = new QWidget(this);
        _actionRow->setObjectName(QStringLiteral("appDialogActions"));
        auto* wrap = new AppWrapLayout(_actionRow, 8, 8, Qt::AlignRight);
        wrap->setContentsMargins(16, 12, 16, 14);
        for (QAbstractButton* button : options.actions) {
            styleAction(button);
            wrap->addWidget(button);
            _actions << button;
        }
        column->addWidget(_actionRow);
    }
}

void AppDialog::done(const QVariant& result)
{
    if (_finished)
        return;
    _finished = true;
    Q_EMIT finished(result);
}

QPushButton* AppDialog::defaultButton() const
{
    for (const QPointer<QAbstractButton>& button : _actions)
        if (auto* push = qobject_cast<QPushButton*>(button.data()); push && push->isDefault())
            return push;
    return nullptr;
}

void AppDialog::keyPressEvent(QKeyEvent* event)
{
    // Enter presses the focused button (a push button or a tool button such as the close
    // button), else the default one: buttons outside a QDialog leave the key to their
    // parents. A focused check box or radio button is no target: Enter does not toggle it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->modifiers().testFlag(Qt::AltModifier)) {
        QWidget* focus = QApplication::focusWidget();
        QAbstractButton* focused = qobject_cast<QPushButton*>(focus);
        if (!focused)
            focused = qobject_cast<QToolButton*>(focus);
        QAbstractButton* target = focused && isAncestorOf(focused) ? focused : defaultButton();
        if (target && target->isVisible() && target->isEnabled()) {
            event->accept();
            target->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void AppDialog::changeEvent(QEvent* event)
{
    // A new theme or font changes the heights of the header, the content and the actions;
    // the room the layer gave for the old ones would make the content scroll.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        _refitLater();
    QWidget::changeEvent(event);
}

void AppDialog::_refitLater()
{
    if (_refitQueued)
        return;
    _refitQueued = true;
    // Queued: a theme change restyles the widgets one by one; the dialog is often first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            _refitQueued = false;
            if (auto* layer = qobject_cast<AppModalLayer*>(parentWidget()))
                layer->relayout();
        },
        Qt::QueuedConnection);
}

void AppDialog::setMobile(bool mobile)
{
    if (_mobile == mobile)
        return;
    _mobile = mobile;
    _badge->setSizes(mobile ? 38 : 42, mobile ? 21 : 23);
    const int pad = mobile ? 16 : 22;
    _contentHolder->layout()->setContentsMargins(pad, pad, pad, pad);
}

int AppDialog::preferredHeight(int width) const
{
    const int pad = _mobile ? 16 : 22;
    int height = _header->layout()->totalHeightForWidth(width) + 1;
    height += contentHeight(_content, width - 2 * pad) + 2 * pad;
    if (_actionRow)
        height += 1 + _actionRow->layout()->totalHeightForWidth(width);
    return height;
}

QRect AppDialog::placement(const QSize& layer) const
{
    const bool mobile = Responsive::layoutForWidth(layer.width()) == ResponsiveLayout::mobile;
    const int hInset = mobile ? 14 : 32;
    const int vInset = mobile ? 18 : 32;
    const int width = std::max(0, std::min(_maxWidth, layer.width() - 2 * hInset));
    const int height = std::max(0, std::min(preferredHeight(width), layer.height() - 2 * vInset));
    return {(layer.width() - width) / 2, (layer.height() - height) / 2, width, height};
}

void AppDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppThemeContext::theme(this);
    p.setPen(QPen(theme.divider, 1));
    p.setBrush(theme.colors.panel);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kDialogCornerRadius, kDialogCornerRadius);
}

namespace {
// Resumes the waiting coroutine once: with the result, or with none when the dialog is
// destroyed first (its window closed).
struct DialogResultAwaiter {
    QPointer<AppDialog> dialog;
    std::shared_ptr<QVariant> result = std::make_shared<QVariant>();

    bool await_ready() const noexcept { return !dialog; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        OneShotResume resume(handle);
        auto out = result;
        resume.track(QObject::connect(dialog, &AppDialog::finished, dialog, [out, resume](const QVariant& value) {
            *out = value;
            resume();
        }));
        resume.track(QObject::connect(dialog, &QObject::destroyed, [resume] { resume.later(); }));
    }
    QVariant await_resume() const { return *result; }
};
} // namespace

namespace {
// The dialog shown over the window that a new one, asked for from context, waits for: one
// at a time, unless the new one is asked for from inside it (a dialog of a dialog goes
// above the first).
AppModalLayer* dialogShownBefore(const AppModalLayer* layer, const QWidget* context)
{
    AppModalLayer* before = nullptr;
    const auto layers = layer->parentWidget()->findChildren<AppModalLayer*>(QStringLiteral("appDialogLayer"),
                                                                            Qt::FindDirectChildrenOnly);
    for (AppModalLayer* other : layers) {
        if (other == layer || other->isHidden())
            continue;
        if (other->isAncestorOf(context))
            return nullptr;
        before = other;
    }
    return before;
}

// Opens the layer once no other dialog is shown over its window; a context that goes
// meanwhile takes the waiting dialog along.
void openInTurn(AppModalLayer* layer, QPointer<QWidget> context)
{
    if (!context) {
        layer->deleteLater();
        return;
    }
    AppModalLayer* before = dialogShownBefore(layer, context);
    if (!before) {
        layer->open();
        return;
    }
    // Looked at again on a later turn: the one before goes inside its owners' destructors,
    // and the dialogs that wait for it open in the order they were asked for.
    QObject::connect(before, &QObject::destroyed, layer, [layer, context] {
        QMetaObject::invokeMethod(layer, [layer, context] { openInTurn(layer, context); }, Qt::QueuedConnection);
    });
}
} // namespace

QCoro::Task<QVariant> showAppDialog(QWidget* context, AppDialog* dialog, bool barrierDismissible)
{
    QPointer<AppModalLayer> layer = new AppModalLayer(context->window(), 0.54);
    layer->setObjectName(QStringLiteral("appDialogLayer"));
    layer->setContent(dialog, [dialog](const QSize& area) {
        dialog->setMobile(Responsive::layoutForWidth(area.width()) == ResponsiveLayout::mobile);
        return dialog->placement(area);
    });
    if (barrierDismissible) {
        QObject::connect(layer, &AppModalLayer::barrierTapped, dialog, [dialog] { dialog->done(); });
        QObject::connect(layer, &AppModalLayer::escapePressed, dialog, [dialog] { dialog->done(); });
    }
    openInTurn(layer, context);
    // A named awaiter: g++ 12 destroys some temporaries of a co_await expression twice.
    DialogResultAwaiter awaiter{dialog};
    const QVariant result = co_await awaiter;
    if (layer && !layer->isDestroying()) {
        layer->dismiss();
        layer->deleteLater();
    }
    co_return result;
}
