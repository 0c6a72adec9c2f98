#pragma once
// Fusion with the theme's few metrics that a palette cannot carry: button heights,
// tooltip timing (shown after 450 ms, kept for 3 s), the keyboard focus ring, and Enter
// on a focused button.
#include <QProxyStyle>

class QApplication;

class AppStyle : public QProxyStyle {
    Q_OBJECT
public:
    AppStyle();

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;

    // Sets the style on the application, the tooltip duration filter and the focus ring.
    static void install(QApplication& app);

    static constexpr int kToolTipWakeUpMs = 450;
    static constexpr int kToolTipDurationMs = 3000;
    static constexpr int kButtonMinHeight = 44;
    static constexpr int kTextButtonMinHeight = 40;
};
