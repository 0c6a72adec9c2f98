#pragma once
// The card of every screen: the panel colour, a hairline border (the divider colour at
// 62 % unless given), rounded corners, inner padding and the theme's soft shadow.
#include <QMargins>
#include <QWidget>

#include "view/app_theme_context.h"

class AppSurface : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QMargins padding{16, 16, 16, 16};
        int cornerRadius = 12;
        bool clip = false;          // children are kept inside the rounded shape
        AppColorSpec borderColor;   // unset: divider at 62 %
    };

    explicit AppSurface(QWidget* child = nullptr, QWidget* parent = nullptr);
    AppSurface(QWidget* child, Options options, QWidget* parent = nullptr);

    // Replaces the child (the old one is deleted).
    void setChild(QWidget* child);
    QWidget* child() const { return _child; }
    // The border colour (unset: divider at 62 %), repainted at once.
    void setBorderColor(const AppColorSpec& color);

    static constexpr int kShadowExtent = 3;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF cardRect() const;
    Options _options;
    QWidget* _child = nullptr;
};
