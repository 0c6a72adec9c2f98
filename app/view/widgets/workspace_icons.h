#pragma once
// The glyphs of the workspace (navigation, header, device panel, consent dialogs), drawn
// as vectors in the theme's text colour like the shared element glyphs; tint them with
// AppIcons::tinted.
#include <QIcon>

enum class WorkspaceGlyph {
    heartRate, heartRateFilled, battery, batteryFull, batterySaver, batterySaverFilled, tune, tuneFilled,
    receipt, receiptFilled, remote, remoteFilled, chart, chartFilled, code, codeFilled,
    bluetooth, bluetoothSearching, usb, cable, link, addLink, person, personFilled, devices, tag,
    refresh, chevronLeft, chevronRight, chevronDown, check, cloud, cloudOff, lock, settings, diagnostics, policy, download,
    lightMode, darkMode, visibility, visibilityOff
};

class WorkspaceIcons {
public:
    static QIcon icon(WorkspaceGlyph glyph);
};
