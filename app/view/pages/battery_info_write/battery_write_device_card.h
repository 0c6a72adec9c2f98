#pragma once
// The battery information write page's device card: whether a BMS is connected, its
// serial, and which battery information it takes (basic or extended).
#include "view/responsive.h"
#include "view/widgets/app_surface.h"

class AppElidedLabel;
class AppIconBadge;
class AppLocalizations;
class AppPill;
class QHBoxLayout;
class QVBoxLayout;

class BatteryWriteDeviceCard : public AppSurface {
    Q_OBJECT
public:
    explicit BatteryWriteDeviceCard(QWidget* parent = nullptr);

    // No device: the serial says so and the pill is hidden.
    void setDevice(bool connected, const QString& serial, bool extendedInfo, const AppLocalizations& l10n);

    AppElidedLabel* title() const { return _title; }
    AppElidedLabel* serial() const { return _serial; }
    AppPill* pill() const { return _pill; }
    // On mobile the pill goes below the serial, which keeps the row's width for the texts.
    void applyLayoutClass(ResponsiveLayout layout);

private:
    AppIconBadge* _badge;
    AppElidedLabel* _title;
    AppElidedLabel* _serial;
    AppPill* _pill;
    QHBoxLayout* _row;
    QVBoxLayout* _texts;
};
