#pragma once
// A 20 x 20 upright battery glyph filled from the bottom to a fraction; no fraction (or an
// infinite one or NaN) shows the unknown state, a flat line across the empty body.
#include <optional>

#include <QVariantAnimation>
#include <QWidget>

#include "view/app_theme_context.h"

class CapacityIcon : public QWidget {
    Q_OBJECT
public:
    explicit CapacityIcon(std::optional<double> fraction = std::nullopt, const AppColorSpec& color = AppColorToken::accent,
                          QWidget* parent = nullptr);

    void setFraction(std::optional<double> fraction);
    // The clamped fraction, none in the unknown state.
    std::optional<double> fraction() const { return _fraction; }
    bool isUnknown() const { return !_fraction.has_value(); }
    double displayedFraction() const { return _shown; }
    void setColor(const AppColorSpec& color);

    static constexpr int kAnimationMs = 250;
    // Whether fill changes animate (off when the platform turns UI animations off).
    static bool animationsEnabled();

    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<double> _fraction;
    double _shown = 0;
    AppColorSpec _color;
    QVariantAnimation _animation;
};
