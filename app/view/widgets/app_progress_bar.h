#pragma once
// A thin bar with rounded ends: a fraction (clamped to 0..1, eased over 240 ms) or, with
// no fraction, the indeterminate moving bar.
#include <optional>

#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include "view/app_theme_context.h"

class AppProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit AppProgressBar(std::optional<double> fraction = std::nullopt, const AppColorSpec& color = AppColorToken::accent,
                            int height = 6, QWidget* parent = nullptr);

    void setFraction(std::optional<double> fraction);
    // The clamped target, none while indeterminate.
    std::optional<double> fraction() const { return _fraction; }
    bool isIndeterminate() const { return !_fraction.has_value(); }
    // The value drawn now (moves towards fraction()).
    double displayedFraction() const { return _shown; }
    void setColor(const AppColorSpec& color);

    static constexpr int kAnimationMs = 240;

    QSize sizeHint() const override { return {160, height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimer();

    std::optional<double> _fraction;
    double _shown = 0;
    AppColorSpec _color;
    QVariantAnimation _animation;
    QTimer _indeterminateTimer;
    int _phase = 0;
};
