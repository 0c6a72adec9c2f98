#pragma once
// One entry of the camera chooser.
#include <QList>
#include <QString>
#include <QStringList>

struct BarcodeScanCameraChoice {
    QString id;    // the camera's name as the camera list reports it
    QString label; // the text shown

    bool operator==(const BarcodeScanCameraChoice&) const = default;
};

// Cameras are labelled by their name without a trailing " (...)" part (the platform
// appends device paths and indices there); cameras that share such a base name are told
// apart by " (1)", " (2)", ... in list order.
QList<BarcodeScanCameraChoice> barcodeScanCameraChoices(const QStringList& names);
