#pragma once
// What the global progress overlay shows: a caption and a fraction (0..1 meaningful).
#include <optional>

#include <QMetaType>
#include <QString>

struct Progress {
    QString caption;
    double fraction = 0.0;

    // The fraction clamped to 0..1 (NaN counts as 0).
    double clampedFraction() const;
    // "37%" for 0.37 (rounded, halves away from zero); none unless the clamped fraction > 0.
    std::optional<QString> percentText() const;

    bool operator==(const Progress&) const = default;
};
Q_DECLARE_METATYPE(Progress)
