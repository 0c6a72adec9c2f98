#include "view/widgets/device_card.h"

#include <QEvent>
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
    : QAbstractButton(parent), _key(key)
{
    setObjectName(QStringLiteral("deviceCard_") + key);
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setCheckable(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    _badge = new AppIconBadge({.icon = QIcon(), .color = AppColorToken::accent, .size = 42, .iconSize = 22,
                               .cornerRadius = 13, .backgroundOpacity = {}},
                              this);
    _badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(_badge);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _name = new AppElidedLabel(QString(), this);
    _name->setObjectName(QStringLiteral("deviceCardName"));
    _name->setBold(true);
    _name->setMaxLines(1);
    _name->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addStretch(1);
    texts->addWidget(_name);
    _detail = new AppElidedLabel(QString(), this);
    _detail->setObjectName(QStringLiteral("deviceCardDetail"));
    _detail->setTone(AppElidedLabel::Tone::secondary);
    _detail->setMaxLines(1);
    _detail->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(_detail);
    texts->addStretch(1);
    row->addLayout(texts, 1);

    _spinner = new AppSpinner(20, AppColorToken::accent, this);
    row->addWidget(_spinner);
    _mark = new QLabel(this);
    _mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(_mark);
    _mark->setGraphicsEffect(new QGraphicsOpacityEffect(_mark));

    setDevice(device, bluetooth);
    fadeInMark();
}

void DeviceCard::setDevice(const DeviceInfo& device, bool bluetooth)
{
    const QString before = trailingKind();
    _device = device;
    _bluetooth = bluetooth;
    const QString name = device.name.value_or(_key);
    setAccessibleName(name);
    setChecked(device.state == CommunicationState::connected);  // "selected" for assistive technology
    setText(name);
    _name->setText(name);
    showDetail();

    const AppColorToken token = tokenOf(device.state);
    _badge->setIcon(WorkspaceIcons::icon(bluetooth ? WorkspaceGlyph::bluetooth : WorkspaceGlyph::usb));
    _badge->setColor(token);
    _spinner->setColor(token);
    _spinner->setVisible(busy(device.state));
    tintMark();
    _mark->setVisible(!busy(device.state));
    update();
    if (trailingKind() != before)
        fadeInMark();
}

void DeviceCard::setProblem(const QString& problem)
{
    if (problem == _problem)
        return;
    _problem = problem;
    showDetail();
}

void DeviceCard::showDetail()
{
    if (!_problem.isEmpty()) {
        _detail->setColor(AppColorToken::danger);
        _detail->setText(_problem);
        _detail->setVisible(true);
        return;
    }
    _detail->setColor(AppColorSpec());
    const bool detail = _bluetooth && _device.id;
    if (detail)
        _detail->setText(_key + QStringLiteral("  •  RSSI ") +
                         (_device.rssi ? QString::number(*_device.rssi) : QStringLiteral("-")));
    _detail->setVisible(detail);
}

void DeviceCard::tintMark()
{
    const QColor color = AppThemeContext::token(AppThemeContext::appColors(this), tokenOf(_device.state));
    const QIcon mark = _device.state == CommunicationState::connected ? WorkspaceIcons::icon(WorkspaceGlyph::check)
                                                                       : WorkspaceIcons::icon(WorkspaceGlyph::chevronRight);
    _mark->setPixmap(AppIcons::tinted(mark, color, 22, devicePixelRatioF()));
}

void DeviceCard::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // A live theme change: the end mark is a tinted pixmap.
    if (event->type() == QEvent::PaletteChange)
        tintMark();
}

AppElidedLabel* DeviceCard::detailLabel() const { return _detail->isVisibleTo(this) ? _detail : nullptr; }

// The end mark fades in, so a state change cross-fades with what it replaces.
void DeviceCard::fadeInMark()
{
    auto* effect = static_cast<QGraphicsOpacityEffect*>(_mark->graphicsEffect());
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
