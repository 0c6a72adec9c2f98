#pragma once
// A rounded square tinted in a colour with an icon, or a spinner while spinning.
#include <optional>

#include <QIcon>
#include <QWidget>

#include "view/app_theme_context.h"

class AppSpinner;

class AppIconBadge : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QIcon icon;
        AppColorSpec color = AppColorToken::accent;
        int size = 42;
        int iconSize = 23;
        int cornerRadius = 13;
        std::optional<qreal> backgroundOpacity; // default 0.18 dark, 0.10 light
        bool spinning = false;
    };

    explicit AppIconBadge(Options options, QWidget* parent = nullptr);

    void setSpinning(bool spinning);
    bool isSpinning() const { return _options.spinning; }
    void setIcon(const QIcon& icon);
    void setColor(const AppColorSpec& color);
    void setSizes(int size, int iconSize);
    qreal effectiveBackgroundOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void placeSpinner();

    Options _options;
    AppSpinner* _spinner = nullptr;
};
