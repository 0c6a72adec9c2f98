#pragma once
// The battery information write page's device card: whether a BMS is connected, its
// serial, and which battery information it takes (basic or extended).
#include "view/widgets/app_surface.h"

class AppElidedLabel;
class AppIconBadge;
class AppLocalizations;
class AppPill;

class BatteryWriteDeviceCard : public AppSurface {
    Q_OBJECT
public:
    explicit BatteryWriteDeviceCard(QWidget* parent = nullptr);

    // No device: the serial says so and the pill is hidden.
    void setDevice(bool connected, const QString& serial, bool extendedInfo, const AppLocalizations& l10n);

    AppElidedLabel* title() const { return _title; }
    AppElidedLabel* serial() const { return _serial; }
    AppPill* pill() const { return _pill; }

private:
    AppIconBadge* _badge;
    AppElidedLabel* _title;
    AppElidedLabel* _serial;
    AppPill* _pill;
};
