#include "view/header_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

#include "appwrite/user_permissions.h"
#include "core/clock.h"
#include "core/fire_and_forget.h"
#include "core/required.h"
#include "generated/app_localizations.h"
#include "model/bms_model/communication/ble_communication.h"
#include "view/app_theme_context.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/bms_silence_notice.h"
#include "view/widgets/header_connection_button.h"
#include "view/widgets/stale_values_mark.h"
#include "view/widgets/workspace_icons.h"
#include "view_model/header_view_model.h"
#include "view_model/menu_view_model.h"

namespace {
constexpr int kChipMaxWidth = 360;

// Waits out the drop notice's delay and shows it unless the connection changed hands.
QCoro::Task<void> notifyDrop(QPointer<HeaderView> header, MenuViewModel* menu, std::int64_t generation,
                             std::function<void()> openPanel)
{
    co_await sleepFor(Millis(HeaderViewModel::kDropNoticeDelayMs));
    if (!header || !header->isVisible() || !HeaderViewModel::dropNoticeStillDue(*menu, generation))
        co_return;
    showAppSnackBar(header, tr2("Not connected", "未连接"), AppFeedbackTone::danger);
    openPanel();
}
} // namespace

HeaderView::HeaderView(std::function<void()> openDevicePanel, std::function<void()> openUserPanel,
                       Dependencies dependencies, QWidget* parent)
    : QWidget(parent),
      _openDevicePanel(std::move(openDevicePanel)),
      _menu(required(dependencies.menu, "menu")),
      _headerModel(required(dependencies.header, "header")),
      _permissions(required(dependencies.permissions, "permissions"))
{
    setObjectName(QStringLiteral("headerView"));
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    _connection = new HeaderConnectionButton(_menu, this);
    connect(_connection, &QAbstractButton::clicked, this, [this] {
        if (_openDevicePanel)
            _openDevicePanel();
    });
    row->addWidget(_connection, 0, Qt::AlignVCenter);
    row->addSpacing(10);

    _chip = new QWidget(this);
    _chip->setObjectName(QStringLiteral("headerSerialChip"));
    _chip->setMaximumWidth(kChipMaxWidth);
    _chip->setAttribute(Qt::WA_StyledBackground);
    auto* chipRow = new QHBoxLayout(_chip);
    chipRow->setContentsMargins(12, 6, 14, 6);
    chipRow->setSpacing(8);
    _tag = new QLabel(_chip);
    chipRow->addWidget(_tag);
    _serialCaption = new QLabel(_chip);
    _serialCaption->setObjectName(QStringLiteral("headerSerialCaption"));
    chipRow->addWidget(_serialCaption);
    _serial = new QLabel(_chip);
    _serial->setObjectName(QStringLiteral("headerSerial"));
    _serial->setTextFormat(Qt::PlainText);
    // At the size the fit starts from: a serial that fits keeps the font engine the first
    // layout loaded.
    QFont bold = _serial->font();
    bold.setBold(true);
    bold.setPointSizeF(serialFullSize());
    _serial->setFont(bold);
    chipRow->addWidget(_serial, 1);
    row->addStretch(1);
    row->addWidget(_chip, 100, Qt::AlignVCenter);
    _silence = new BmsSilenceNotice(this);
    row->addSpacing(8);
    row->addWidget(_silence, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addSpacing(8);

    _user = new QToolButton(this);
    _user->setObjectName(QStringLiteral("headerUserButton"));
    _user->setFixedSize(44, 44);
    _user->setIconSize(QSize(22, 22));
    retranslate();
    connect(_user, &QToolButton::clicked, this, [openUserPanel] {
        if (openUserPanel)
            openUserPanel();
    });
    row->addWidget(_user, 0, Qt::AlignVCenter);

    connect(&_headerModel, &HeaderViewModel::changed, this, &HeaderView::refreshSerial);
    connect(&_permissions, &UserPermissions::changed, this, &HeaderView::refreshUser);
    _headerModel.init();
    refreshSerial();
    refreshUser();

    // The handler stays with the transport for the life of the process.
    if (BleCommunication* ble = _menu.bleTransport()) {
        QPointer<HeaderView> self(this);
        ble->setOnUnexpectedDisconnect([self] {
            if (self)
                self->onUnexpectedDisconnect();
        });
    }
}

void HeaderView::setCompact(bool compact)
{
    _compact = compact;
    _connection->setCompact(compact);
    _serialCaption->setVisible(!compact);
    _silence->setCompact(compact);
    fitSerial();
}

void HeaderView::refreshSerial()
{
    // Only while a device is attached: a stopped model answers by definition.
    _silence->setVisible(_headerModel.bmsUnanswered());
    const QString text = _headerModel.serial();
    // A selectable label lays its text out in a text document: only a polled serial is
    // worth selecting, so the placeholder of the first frame and the dash are drawn without.
    const bool polled = !text.isEmpty() && text != HeaderViewModel::kInitialSerial;
    _serial->setTextInteractionFlags(polled ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    _serial->setText(text.isEmpty() ? QStringLiteral("—") : text);
    _serial->setToolTip(text);
    // Kept after a disconnect, but not shown as the serial of a BMS that is connected.
    const bool earlier = _headerModel.serialFromEarlierBms();
    if (earlier != _serialDimmed) {
        _serialDimmed = earlier;
        StaleValuesMark::dim(_serial, earlier);
    }
    fitSerial();
}

void HeaderView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    // A live theme change: the tinted icons and tints follow the new theme.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) &&
        _tintedDark != AppTheme::current().isDark())
        refreshUser();
}

void HeaderView::retranslate()
{
    _serialCaption->setText(tr2("Serial", "串号"));
    _user->setToolTip(tr2("User Info", "用户信息"));
    _user->setAccessibleName(tr2("User Info", "用户信息"));
    fitSerial();
}

void HeaderView::refreshUser()
{
    _tintedDark = AppTheme::current().isDark();
    const QColor accent = AppThemeContext::appColors(this).accent;
    _tag->setPixmap(AppIcons::tinted(WorkspaceIcons::icon(WorkspaceGlyph::tag), accent, 18, devicePixelRatioF()));
    QColor chipTint = accent;
    chipTint.setAlphaF(0.08);
    _chip->setStyleSheet(QStringLiteral("#headerSerialChip { background: %1; border-radius: 16px; }")
                             .arg(chipTint.name(QColor::HexArgb)));

    const bool signedIn = _permissions.userId().has_value();
    const AppColors& colors = AppThemeContext::appColors(this);
    const QColor ink = signedIn ? colors.accent : palette().color(QPalette::WindowText);
    _user->setIcon(AppIcons::tinted(WorkspaceIcons::icon(signedIn ? WorkspaceGlyph::personFilled : WorkspaceGlyph::person),
                                    ink, 22, devicePixelRatioF()));
    QColor background = signedIn ? colors.accent : palette().color(QPalette::Mid);
    background.setAlphaF(signedIn ? 0.14 : 0.12);
    _user->setStyleSheet(QStringLiteral("QToolButton { border-radius: 22px; background: %1; border: none; }")
                             .arg(background.name(QColor::HexArgb)));
}

// The serial shrinks to fit the chip rather than being cut. Only once the header is shown
// (showEvent fits it then): before, the chip has no width yet and every size tried on the way
// down was a font engine loaded before the first frame.
void HeaderView::fitSerial()
{
    if (!isVisible())
        return;
    QFont f = _serial->font();
    const int room = std::max(40, _chip->width() - 60 - (_serialCaption->isVisible() ? _serialCaption->width() : 0));
    qreal size = serialFullSize();
    f.setPointSizeF(size);
    while (size > 7 && QFontMetrics(f).horizontalAdvance(_serial->text()) > room) {
        size -= 0.5;
        f.setPointSizeF(size);
    }
    _serial->setFont(f);
}

qreal HeaderView::serialFullSize() const { return font().pointSizeF() > 0 ? font().pointSizeF() + 1 : 11; }

void HeaderView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitSerial();
}

void HeaderView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitSerial();
}

void HeaderView::onUnexpectedDisconnect()
{
    const std::optional<std::int64_t> generation = HeaderViewModel::dropNoticeGeneration(_menu);
    if (!generation)
        return;
    fireAndForget(notifyDrop(QPointer<HeaderView>(this), &_menu, *generation, _openDevicePanel),
                  "Bluetooth drop notice");
}
