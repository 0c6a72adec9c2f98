/*
 * Paints a header button whose colour, icon and text follow one state taken from the menu model. A
 * change of the model runs refresh, which stores the state, sets the texts and the maximum width
 * and places the spinner. sizeHint and paintEvent work from that stored state, so they agree on
 * whether the text is shown. While connecting, the spinner, a child widget, stands where
 * paintEvent would otherwise draw the icon.
 */
#include "view/widgets/header_connection_button.h"

#include <QPainter>
#include <QPainterPath>

#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/app_theme_context.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_spinner.h"
#include "view/widgets/workspace_icons.h"
#include "view_model/menu_view_model.h"

namespace {
constexpr int kButtonHeight = 44;
constexpr int kIconSize = 18;
constexpr int kButtonPadding = 12;
constexpr int kButtonGap = 8;

AppColorToken stateToken(HeaderConnectionButton::State state)
{
    // There is no default branch, so a compiler can warn when a new state is added; idle falls
    // through to the accent below.
    switch (state) {
    case HeaderConnectionButton::State::connected: return AppColorToken::success;
    case HeaderConnectionButton::State::connecting: return AppColorToken::warning;
    case HeaderConnectionButton::State::idle: break;
    }
    return AppColorToken::accent;
}
} // namespace

HeaderConnectionButton::HeaderConnectionButton(MenuViewModel& menu, QWidget* parent)
    : QAbstractButton(parent), _menu(menu)
{
    setObjectName(QStringLiteral("headerConnectionButton"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    _spinner = new AppSpinner(kIconSize, AppColorToken::warning, this);
    _spinner->hide();
    connect(&_menu, &MenuViewModel::changed, this, &HeaderConnectionButton::refresh);
    // The first state is read here, as the signal reports only later changes.
    refresh();
}

HeaderConnectionButton::State HeaderConnectionButton::stateOf(const MenuViewModel& menu)
{
    // No device at all, or one in a state other than these two, counts as idle.
    const auto device = menu.activeDevice();
    if (device && device->state == CommunicationState::connected)
        return State::connected;
    if (device && device->state == CommunicationState::connecting)
        return State::connecting;
    return State::idle;
}

QString HeaderConnectionButton::textOf(State state)
{
    switch (state) {
    case State::connected: return tr2("Connected", "已连接");
    case State::connecting: return tr2("Connecting", "连接中");
    case State::idle: break;
    }
    return tr2("Connect device", "连接设备");
}

bool HeaderConnectionButton::showsText() const { return !(_compact && _state == State::connected); }

void HeaderConnectionButton::setCompact(bool compact)
{
    if (_compact == compact)
        return;
    _compact = compact;
    refresh();
}

void HeaderConnectionButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // The texts were fetched in the old language and stored in the button, so they have to be set
    // again.
    if (event->type() == QEvent::LanguageChange)
        refresh();
}

void HeaderConnectionButton::refresh()
{
    _state = stateOf(_menu);
    const QString text = textOf(_state);
    setText(text);
    setToolTip(text);
    setAccessibleName(text);
    // sizeHint caps the width with the same two numbers; change them together.
    setMaximumWidth(_compact ? 142 : 220);
    _spinner->setVisible(_state == State::connecting);
    // Same place as the painted icon: 12 from the left and (44 - 18) / 2 = 13 from the top.
    _spinner->move(kButtonPadding, (kButtonHeight - kIconSize) / 2);
    // Text and state change the size hint; without this the layout would keep the old width.
    updateGeometry();
    update();
}

QSize HeaderConnectionButton::sizeHint() const
{
    if (!showsText())
        return QSize(kButtonPadding * 2 + kIconSize, kButtonHeight);
    QFont f = font();
    // Measured in bold because paintEvent draws in bold; the regular width could be too small and
    // cut the text.
    f.setBold(true);
    const int textWidth = QFontMetrics(f).horizontalAdvance(text());
    // For a text 80 wide: 24 + 18 + 8 + 80 + 8 + 16 = 154, which the compact layout cuts to 142.
    // The last 16 is the chevron.
    const int width = kButtonPadding * 2 + kIconSize + kButtonGap + textWidth + kButtonGap + 16;
    return QSize(std::min(width, _compact ? 142 : 220), kButtonHeight);
}

// Room for the icon alone, 42 wide, so a tight layout may squeeze the button and paintEvent elides
// the text.
QSize HeaderConnectionButton::minimumSizeHint() const { return QSize(kButtonPadding * 2 + kIconSize, kButtonHeight); }

void HeaderConnectionButton::enterEvent(QEnterEvent* event)
{
    _hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HeaderConnectionButton::leaveEvent(QEvent* event)
{
    _hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void HeaderConnectionButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = AppThemeContext::token(AppThemeContext::appColors(this), stateToken(_state));
    // Half a pixel inwards, so that the 1 px border lies on whole pixels and inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor tint = color;
    tint.setAlphaF(_hover || isDown() ? 0.2 : 0.12);
    QColor border = color;
    border.setAlphaF(0.55);
    p.setPen(QPen(border, 1));
    p.setBrush(tint);
    p.drawRoundedRect(r, 14, 14);

    const int iconTop = (height() - kIconSize) / 2;
    if (_state != State::connecting) {
        const QIcon icon = _state == State::connected ? WorkspaceIcons::icon(WorkspaceGlyph::check)
                                                      : WorkspaceIcons::icon(WorkspaceGlyph::addLink);
        // Without text the icon is centred, which matters when the layout makes the button wider
        // than its 42.
        const int x = showsText() ? kButtonPadding : (width() - kIconSize) / 2;
        p.drawPixmap(x, iconTop, AppIcons::tinted(icon, color, kIconSize, devicePixelRatioF()));
    }
    if (!showsText())
        return;

    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.setPen(color);
    const int chevron = 16;
    // Starts at 38 and is width - 68 wide: a 154 px button leaves 86 for the text, and the chevron
    // begins at 130, clear of its end at 124.
    const QRect textRect(kButtonPadding + kIconSize + kButtonGap, 0, width() - (kButtonPadding + kIconSize + kButtonGap) - kButtonGap - chevron - kButtonPadding / 2,
                         height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(f).elidedText(text(), Qt::ElideRight, textRect.width()));
    p.drawPixmap(width() - kButtonPadding / 2 - chevron - 2, (height() - chevron) / 2,
                 AppIcons::tinted(WorkspaceIcons::icon(WorkspaceGlyph::chevronDown), color, chevron, devicePixelRatioF()));
}
