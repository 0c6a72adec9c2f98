#include "view/widgets/device_card.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "view/app_theme.h"
#include "view/app_theme_context.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icon_badge.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_spinner.h"
#include "view/widgets/workspace_icons.h"

namespace {
AppColorToken tokenOf(CommunicationState state)
{
    if (state == CommunicationState::connected)
        return AppColorToken::success;
    if (state == CommunicationState::disconnecting)
        return AppColorToken::warning;
    return AppColorToken::accent;
}

bool busy(CommunicationState state)
{
    return state == CommunicationState::connecting || state == CommunicationState::disconnecting;
}
} // namespace

DeviceCard::DeviceCard(const QString& key, const DeviceInfo& device, bool bluetooth, QWidget* parent)
    : QAbstractButton(parent), _key(key), _device(device)
{
    setObjectName(QStringLiteral("deviceCard_") + key);
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    const QString name = device.name.value_or(key);
    setAccessibleName(name);
    setCheckable(true);
    setChecked(device.state == CommunicationState::connected);  // "selected" for assistive technology
    setText(name);

    const AppColorToken token = tokenOf(device.state);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    _badge = new AppIconBadge({.icon = WorkspaceIcons::icon(bluetooth ? WorkspaceGlyph::bluetooth : WorkspaceGlyph::usb),
                               .color = token, .size = 42, .iconSize = 22, .cornerRadius = 13, .backgroundOpacity = {}},
                              this);
    _badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(_badge);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _name = new AppElidedLabel(name, this);
    _name->setObjectName(QStringLiteral("deviceCardName"));
    _name->setBold(true);
    _name->setMaxLines(1);
    _name->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addStretch(1);
    texts->addWidget(_name);
    if (bluetooth && device.id) {
        const QString rssi = device.rssi ? QString::number(*device.rssi) : QStringLiteral("-");
        _detail = new AppElidedLabel(key + QStringLiteral("  •  RSSI ") + rssi, this);
        _detail->setObjectName(QStringLiteral("deviceCardDetail"));
        _detail->setTone(AppElidedLabel::Tone::secondary);
        _detail->setMaxLines(1);
        _detail->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(_detail);
    }
    texts->addStretch(1);
    row->addLayout(texts, 1);

    _spinner = new AppSpinner(20, token, this);
    _spinner->setVisible(busy(device.state));
    row->addWidget(_spinner);
    _mark = new QLabel(this);
    _mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QColor color = AppThemeContext::token(AppThemeContext::appColors(this), token);
    const QIcon mark = device.state == CommunicationState::connected ? WorkspaceIcons::icon(WorkspaceGlyph::check)
                                                                      : WorkspaceIcons::icon(WorkspaceGlyph::chevronRight);
    _mark->setPixmap(AppIcons::tinted(mark, color, 22, devicePixelRatioF()));
    _mark->setVisible(!busy(device.state));
    row->addWidget(_mark);

    // The end mark fades in, so a state change cross-fades with the card it replaces.
    auto* effect = new QGraphicsOpacityEffect(_mark);
    _mark->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", _mark);
    fade->setDuration(220);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

QString DeviceCard::trailingKind() const
{
    if (busy(_device.state))
        return QStringLiteral("spinner");
    return _device.state == CommunicationState::connected ? QStringLiteral("check") : QStringLiteral("chevron");
}

void DeviceCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppTheme::current();
    const QColor color = AppThemeContext::token(theme.colors, tokenOf(_device.state));
    const bool strong = _device.state == CommunicationState::connected || _device.state == CommunicationState::disconnecting;
    QColor fill = strong ? color : theme.colors.panel;
    if (strong)
        fill.setAlphaF(0.1);
    if (underMouse() && isEnabled())
        fill = fill.darker(103);
    QColor border = strong ? color : theme.divider;
    if (strong)
        border.setAlphaF(0.6);
    p.setPen(QPen(border, hasFocus() ? 2 : 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}
