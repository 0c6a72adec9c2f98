#include "view/widgets/device_connection_panel.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "view/app_theme_context.h"
#include "view/responsive.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_empty_state.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_loading_state.h"
#include "view/widgets/app_section_header.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/app_wrap_layout.h"
#include "view/widgets/device_card.h"
#include "view/widgets/linked_device_card.h"
#include "view/widgets/workspace_icons.h"
#include "view_model/menu_view_model.h"

namespace {
WorkspaceGlyph glyphOf(const QString& key)
{
    if (key == MenuViewModel::kBle)
        return WorkspaceGlyph::bluetooth;
    if (key == MenuViewModel::kCom)
        return WorkspaceGlyph::usb;
    return WorkspaceGlyph::cable;
}

QLabel* fieldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}
} // namespace

DeviceConnectionPanel::DeviceConnectionPanel(PermissionCheck permissionCheck, LinkedSerial* linkedSerial,
                                             MenuViewModel& menu, QWidget* parent)
    : QWidget(parent), _permissionCheck(permissionCheck), _menu(menu)
{
    setObjectName(QStringLiteral("deviceConnectionPanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("deviceConnectionPanelScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The sheet only scrolls down: what it holds wraps to its width.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    _body = new QWidget;
    _body->setObjectName(QStringLiteral("deviceConnectionPanelBody"));
    auto* column = new QVBoxLayout(_body);
    column->setContentsMargins(18, 16, 18, 18);
    column->setSpacing(14);
    scroll->setWidget(_body);

    _loading = new AppLoadingState(std::nullopt, 60, _body);
    _loading->setObjectName(QStringLiteral("deviceConnectionPanelLoading"));
    column->addWidget(_loading, 1);

    _content = new QWidget(_body);
    _content->setObjectName(QStringLiteral("deviceConnectionPanelContent"));
    auto* contentColumn = new QVBoxLayout(_content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(14);
    _linkCard = new LinkedDeviceCard(std::move(permissionCheck), _menu, this, _content);
    connect(_linkCard, &LinkedDeviceCard::linkingChanged, this, &DeviceConnectionPanel::refresh);
    contentColumn->addWidget(_linkCard);
    contentColumn->addWidget(buildSettingsCard());
    contentColumn->addWidget(buildListHeading());
    contentColumn->addWidget(buildResults());
    column->addWidget(_content);
    column->addStretch(1);

    connect(&_menu, &MenuViewModel::changed, this, &DeviceConnectionPanel::refresh);

    // Opening: the model is prepared after the first frame when it is not yet.
    if (!_menu.initialized() && !_initScheduled) {
        _initScheduled = true;
        QTimer::singleShot(0, this, [this] {
            _initScheduled = false;
            _menu.init();
        });
    }
    _linkCard->setLinkedSerial(linkedSerial);
    refresh();
}

QWidget* DeviceConnectionPanel::buildSettingsCard()
{
    auto* settingsBody = new QWidget;
    auto* settingsColumn = new QVBoxLayout(settingsBody);
    settingsColumn->setContentsMargins(0, 0, 0, 0);
    settingsColumn->setSpacing(12);
    settingsColumn->addWidget(new AppSectionHeader(
        {.title = tr2("Device & Identity", "设备与身份"), .icon = WorkspaceIcons::icon(WorkspaceGlyph::devices)}));
    auto* grid = new QWidget(settingsBody);
    _settingsGrid = new QGridLayout(grid);
    _settingsGrid->setContentsMargins(0, 0, 0, 0);
    _settingsGrid->setHorizontalSpacing(16);
    _settingsGrid->setVerticalSpacing(12);
    auto* typeField = new QWidget(grid);
    auto* typeColumn = new QVBoxLayout(typeField);
    typeColumn->setContentsMargins(0, 0, 0, 0);
    typeColumn->setSpacing(8);
    typeColumn->addWidget(fieldLabel(tr2("CommType", "通讯类型"), typeField));
    _chips = new QWidget(typeField);
    _chips->setObjectName(QStringLiteral("commTypeChips"));
    // The chips wrap onto further rows in a narrow window.
    new AppWrapLayout(_chips, 8, 8);
    typeColumn->addWidget(_chips);
    _speedField = new QWidget(grid);
    auto* speedColumn = new QVBoxLayout(_speedField);
    speedColumn->setContentsMargins(0, 0, 0, 0);
    speedColumn->setSpacing(8);
    speedColumn->addWidget(fieldLabel(tr2("CommSpeed", "通讯速度"), _speedField));
    _speedBox = new QComboBox(_speedField);
    _speedBox->setObjectName(QStringLiteral("commSpeedBox"));
    _speedBox->setMinimumHeight(36);
    connect(_speedBox, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            _menu.setCommSpeed(_speedBox->itemText(index));
    });
    speedColumn->addWidget(_speedBox);
    _settingsGrid->addWidget(typeField, 0, 0);
    _settingsGrid->addWidget(_speedField, 0, 1);
    settingsColumn->addWidget(grid);
    _settingsCard = new AppSurface(settingsBody);
    _settingsCard->setObjectName(QStringLiteral("connectionSettingsCard"));
    return _settingsCard;
}

QWidget* DeviceConnectionPanel::buildListHeading()
{
    auto* heading = new QWidget;
    auto* headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(4, 0, 0, 0);
    auto* headingTexts = new QVBoxLayout;
    headingTexts->setSpacing(2);
    auto* headingTitle = new AppElidedLabel(tr2("Available devices", "可用设备"), heading);
    headingTitle->setBold(true);
    headingTitle->setPointSizeDelta(1);
    headingTexts->addWidget(headingTitle);
    _listStatus = new AppElidedLabel(QString(), heading);
    _listStatus->setObjectName(QStringLiteral("deviceListStatus"));
    _listStatus->setTone(AppElidedLabel::Tone::secondary);
    headingTexts->addWidget(_listStatus);
    headingRow->addLayout(headingTexts, 1);
    _searchAgain = new QToolButton(heading);
    _searchAgain->setObjectName(QStringLiteral("searchAgainButton"));
    _searchAgain->setIcon(WorkspaceIcons::icon(WorkspaceGlyph::refresh));
    _searchAgain->setIconSize(QSize(20, 20));
    _searchAgain->setFixedSize(40, 40);
    _searchAgain->setToolTip(tr2("Search again", "重新搜索"));
    _searchAgain->setAccessibleName(tr2("Search again", "重新搜索"));
    connect(_searchAgain, &QToolButton::clicked, this,
            [this] { fireAndForget(_menu.refreshDevices(), "search again"); });
    headingRow->addWidget(_searchAgain);
    return heading;
}

QWidget* DeviceConnectionPanel::buildResults()
{
    _results = new QWidget;
    _results->setObjectName(QStringLiteral("deviceResults"));
    auto* column = new QVBoxLayout(_results);
    column->setContentsMargins(0, 0, 0, 0);
    _cardsHolder = new QWidget(_results);
    _cardsHolder->setObjectName(QStringLiteral("deviceCards"));
    _cardGrid = new QGridLayout(_cardsHolder);
    _cardGrid->setContentsMargins(0, 0, 0, 0);
    _cardGrid->setSpacing(12);
    column->addWidget(_cardsHolder);
    return _results;
}

DeviceConnectionPanel::~DeviceConnectionPanel() { _closed = true; }

void DeviceConnectionPanel::setLinkedSerial(LinkedSerial* linkedSerial) { _linkCard->setLinkedSerial(linkedSerial); }

void DeviceConnectionPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    arrangeForWidth();
    if (_linkCard->pendingSerial())
        QTimer::singleShot(0, _linkCard, &LinkedDeviceCard::takeUpPending);
}

void DeviceConnectionPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrangeForWidth();
}

void DeviceConnectionPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A live theme change: the chips' tints follow it.
    if (event->type() == QEvent::PaletteChange)
        rebuildChips();
}

// The layout follows the width the panel is shown at (it is built before it has a window).
void DeviceConnectionPanel::arrangeForWidth()
{
    arrangeSettings();
    placeCards(false);
}

// --- state to widgets ----------------------------------------------------------------------

void DeviceConnectionPanel::refresh()
{
    const bool ready = _menu.initialized();
    _loading->setVisible(!ready);
    _content->setVisible(ready);
    rebuildChips();

    const QStringList speeds = _menu.commSpeeds();
    _speedField->setVisible(!speeds.isEmpty());
    {
        const QSignalBlocker block(_speedBox);
        QStringList shown;
        for (int i = 0; i < _speedBox->count(); ++i)
            shown << _speedBox->itemText(i);
        if (shown != speeds) {
            _speedBox->clear();
            _speedBox->addItems(speeds);
        }
        _speedBox->setCurrentIndex(_menu.commSpeed() ? speeds.indexOf(*_menu.commSpeed()) : -1);
    }
    arrangeSettings();

    _listStatus->setText(_menu.discovering() ? tr2("Searching for devices…", "正在搜索设备…")
                                             : QString::number(_menu.devices().size()));
    _searchAgain->setVisible(_menu.communicationType().has_value());
    _searchAgain->setEnabled(!_menu.changing());
    refreshResults();
    _linkCard->refresh();
    // While a linked connection runs the panel takes no input.
    _content->setEnabled(!_linkCard->linking());
}

void DeviceConnectionPanel::rebuildChips()
{
    QLayout* row = _chips->layout();
    if (_chipKeys != _menu.communicationTypes()) {
        _chipKeys = _menu.communicationTypes();
        while (QLayoutItem* item = row->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const QString& key : _chipKeys) {
            auto* chip = new QToolButton(_chips);
            chip->setObjectName(QStringLiteral("commTypeChip_") + key);
            chip->setCheckable(true);
            chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            chip->setIcon(WorkspaceIcons::icon(glyphOf(key)));
            chip->setIconSize(QSize(18, 18));
            chip->setText(QString(key).replace(QLatin1Char('_'), QLatin1Char(' ')));
            chip->setMinimumHeight(36);
            chip->setCursor(Qt::PointingHandCursor);
            connect(chip, &QToolButton::clicked, this,
                    [this, key] { fireAndForget(chooseTransport(key), "transport choice"); });
            row->addWidget(chip);
        }
        // Tab goes through the chips before the speed and the search button, as they read.
        QWidget* previous = nullptr;
        for (QToolButton* chip : _chips->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (previous)
                QWidget::setTabOrder(previous, chip);
            previous = chip;
        }
        if (previous) {
            QWidget::setTabOrder(previous, _speedBox);
            QWidget::setTabOrder(_speedBox, _searchAgain);
        }
    }
    const QColor accent = AppThemeContext::appColors(this).accent;
    QColor tint = accent;
    tint.setAlphaF(0.14);
    for (const QString& key : _chipKeys) {
        auto* chip = _chips->findChild<QToolButton*>(QStringLiteral("commTypeChip_") + key);
        if (!chip)
            continue;
        const bool selected = _menu.communicationType() == key;
        chip->setChecked(selected);
        chip->setEnabled(!_menu.changing());
        chip->setStyleSheet(selected ? QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 10px; background: %2;"
                                                      " font-weight: bold; padding: 4px 10px; }")
                                           .arg(accent.name(), tint.name(QColor::HexArgb))
                                     : QStringLiteral("QToolButton { border-radius: 10px; padding: 4px 10px; }"));
    }
}

void DeviceConnectionPanel::arrangeSettings()
{
    // Side by side, three to two, unless the window is narrow or there is no speed choice.
    const bool below = Responsive::isMobile(this) || _menu.commSpeeds().isEmpty();
    QWidget* speed = _speedField;
    _settingsGrid->removeWidget(speed);
    if (below) {
        _settingsGrid->addWidget(speed, 1, 0);
        _settingsGrid->setColumnStretch(0, 1);
        _settingsGrid->setColumnStretch(1, 0);
    } else {
        _settingsGrid->addWidget(speed, 0, 1);
        _settingsGrid->setColumnStretch(0, 3);
        _settingsGrid->setColumnStretch(1, 2);
    }
}

void DeviceConnectionPanel::refreshResults()
{
    const bool noTransport = !_menu.communicationType();
    if (noTransport)
        showEmptyState(EmptyKind::noTransport);
    else if (_menu.devices().empty() && !_menu.discoveryFailureText().isEmpty())
        showEmptyState(EmptyKind::failed, _menu.discoveryFailureText());
    else if (_menu.devices().empty())
        showEmptyState(_menu.discovering() ? EmptyKind::searching : EmptyKind::nothingFound);
    else
        showEmptyState(EmptyKind::none);
    syncCards(noTransport);
}

void DeviceConnectionPanel::showEmptyState(EmptyKind kind, const QString& failure)
{
    if (kind == _emptyKind && failure == _emptyFailure && (_emptyState || kind == EmptyKind::none))
        return;
    _emptyKind = kind;
    _emptyFailure = failure;
    if (_emptyState) {
        _emptyState->hide();
        _emptyState->deleteLater();
        _emptyState = nullptr;
    }
    if (kind == EmptyKind::none)
        return;
    AppEmptyState::Options options{.icon = AppIcons::icon(AppGlyph::inbox), .message = {}, .title = std::nullopt};
    switch (kind) {
    case EmptyKind::noTransport:
        options.icon = WorkspaceIcons::icon(WorkspaceGlyph::devices);
        options.message = tr2("Please select communication type first", "请先选择通讯类型");
        break;
    case EmptyKind::searching:
        options.message = tr2("Searching for devices…", "正在搜索设备…");
        options.busy = true;
        break;
    case EmptyKind::failed:  // the search ended with its reason
        options.message = failure;
        break;
    case EmptyKind::nothingFound:
    case EmptyKind::none:
        options.message = tr2("No devices found", "暂未发现设备");
        break;
    }
    _emptyState = new AppEmptyState(options, _results);
    _emptyState->setObjectName(QStringLiteral("deviceListEmptyState"));
    static_cast<QVBoxLayout*>(_results->layout())->insertWidget(0, _emptyState);
}

DeviceCard* DeviceConnectionPanel::cardOf(const QString& key) const
{
    for (DeviceCard* card : _cards)
        if (card->key() == key)
            return card;
    return nullptr;
}

// One card per device key, updated in place, so a tap is never lost to a rebuild.
void DeviceConnectionPanel::syncCards(bool hideAll)
{
    const bool bluetooth = _menu.communicationType() == MenuViewModel::kBle;
    QList<DeviceCard*> shown;
    if (!hideAll) {
        for (const auto& [key, device] : _menu.devices()) {
            DeviceCard* card = cardOf(key);
            if (card) {
                card->setDevice(device, bluetooth);
            } else {
                card = new DeviceCard(key, device, bluetooth, _cardsHolder);
                // A copy: clang 14 (the sanitizer build) cannot capture a structured binding.
                connect(card, &QAbstractButton::clicked, this,
                        [this, key = key] { fireAndForget(_menu.connectDeviceClicked(key), "device tap"); });
            }
            card->setProblem(_menu.connectFailureText(key));
            card->setEnabled(!_menu.changing());
            shown << card;
        }
    }
    for (DeviceCard* card : std::as_const(_cards)) {
        if (!shown.contains(card)) {
            // Later: the tap that led here may still be running in the card's signal.
            card->hide();
            card->deleteLater();
        }
    }
    const bool reordered = shown != _cards;
    _cards = shown;
    _cardsHolder->setVisible(!_cards.isEmpty());
    placeCards(reordered);
}

// One column in the mobile layout, two otherwise, decided by the window the panel is shown in.
void DeviceConnectionPanel::placeCards(bool force)
{
    const int columns = Responsive::isMobile(this) ? 1 : 2;
    if (!force && columns == _columns)
        return;
    _columns = columns;
    while (QLayoutItem* item = _cardGrid->takeAt(0))
        delete item;
    for (qsizetype i = 0; i < _cards.size(); ++i) {
        _cards.at(i)->show();
        _cardGrid->addWidget(_cards.at(i), int(i) / columns, int(i) % columns);
    }
    for (int c = 0; c < 2; ++c)
        _cardGrid->setColumnStretch(c, c < columns ? 1 : 0);
}

// --- choices ---------------------------------------------------------------------------

QCoro::Task<void> DeviceConnectionPanel::chooseTransport(QString key)
{
    QPointer<DeviceConnectionPanel> self(this);
    MenuViewModel* menu = &_menu;
    if (key == MenuViewModel::kBle) {
        bool allowed = false;
        if (_permissionCheck)
            allowed = co_await _permissionCheck();
        if (!self || !allowed) {
            if (self)
                refresh();  // the chip shows the selection that stayed
            co_return;
        }
    }
    if (!self || self->_closed)
        co_return;
    auto selecting = menu->selectCommunicationType(key);
    co_await std::move(selecting);
    if (self)
        self->refresh();
}
