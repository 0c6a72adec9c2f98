/*
 * Shows whether a BMS is connected, with its serial and a pill for the kind of battery
 * information. The constructor builds the row with its texts still empty; setDevice then fills in
 * the texts, the icon and the colours, so it is needed before the first showing and again after a
 * change of language or connection. applyLayoutClass moves the one pill between the row and the
 * text column and leaves its content alone.
 */
#include "view/pages/battery_info_write/battery_write_device_card.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/pages/battery_info_write/battery_write_layout.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icon_badge.h"
#include "view/widgets/app_pill.h"
#include "view/widgets/workspace_icons.h"

BatteryWriteDeviceCard::BatteryWriteDeviceCard(QWidget* parent) : AppSurface(nullptr, parent)
{
    setObjectName(QStringLiteral("batteryWriteDeviceCard"));
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    _badge = new AppIconBadge({.icon = WorkspaceIcons::icon(WorkspaceGlyph::link), .color = AppColorToken::success});
    row->addWidget(_badge, 0, Qt::AlignVCenter);
    _title = new AppElidedLabel;
    _title->setBold(true);
    _serial = new AppElidedLabel;
    _serial->setObjectName(QStringLiteral("batteryWriteDeviceSerial"));
    _serial->setTone(AppElidedLabel::Tone::secondary);
    QWidget* texts = BatteryWriteLayout::column({_title, _serial}, 2);
    // The cast holds because BatteryWriteLayout::column gives its box a QVBoxLayout.
    _texts = static_cast<QVBoxLayout*>(texts->layout());
    row->addWidget(texts, 1, Qt::AlignVCenter);
    _row = row;
    _pill = new AppPill({}, AppColorToken::info);
    _pill->setObjectName(QStringLiteral("batteryWriteDevicePill"));
    row->addWidget(_pill, 0, Qt::AlignVCenter);
    setChild(content);
}

void BatteryWriteDeviceCard::applyLayoutClass(ResponsiveLayout layout)
{
    // The pill sits in one of the two layouts and removing it from the other does nothing, so the
    // previous class need not be remembered.
    _row->removeWidget(_pill);
    _texts->removeWidget(_pill);
    if (layout == ResponsiveLayout::mobile)
        _texts->addWidget(_pill, 0, Qt::AlignLeft);
    else
        _row->addWidget(_pill, 0, Qt::AlignVCenter);
}

void BatteryWriteDeviceCard::setDevice(bool connected, const QString& serial, bool extendedInfo,
                                       const AppLocalizations& l10n)
{
    _title->setText(l10n.pick("Current Device", "当前设备"));
    _badge->setIcon(WorkspaceIcons::icon(connected ? WorkspaceGlyph::link : WorkspaceGlyph::cloudOff));
    _badge->setColor(connected ? AppColorToken::success : AppColorToken::warning);
    _serial->setText(connected ? serial : l10n.pick("No BMS device is connected", "尚未连接 BMS 设备"));
    // The pill's text is set even while it is hidden, so extendedInfo has no visible effect
    // without a device.
    _pill->setVisible(connected);
    _pill->setText(extendedInfo ? l10n.pick("Extended battery information", "扩展电池信息")
                                : l10n.pick("Basic battery information", "基础电池信息"));
}
