#pragma once
// Plain text in at most N lines, the last cut with an ellipsis. Every text of the shared
// elements goes through it: outside text (device names, server messages) is never markup.
#include <QStringList>
#include <QWidget>

#include "view/app_theme_context.h"

class AppElidedLabel : public QWidget {
    Q_OBJECT
public:
    enum class Tone { primary, secondary };

    explicit AppElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString& text);
    void setMaxLines(int lines);
    int maxLines() const { return _maxLines; }
    void setBold(bool bold);
    void setPointSizeDelta(qreal delta);
    void setTextAlignment(Qt::Alignment alignment);
    void setTone(Tone tone);
    // A colour of its own in place of the theme's text colour.
    void setColor(const AppColorSpec& color);

    // The lines shown at a width, the last one elided when the text does not fit.
    QStringList linesForWidth(int width) const;
    bool isElidedAt(int width) const;
    // While the text is cut with an ellipsis the tooltip holds it whole, followed by
    // otherTip on a line of its own; otherwise the tooltip is otherTip alone.
    void setWholeTextTip(const QString& otherTip = {});

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont effectiveFont() const;
    QStringList layoutLines(int width, bool* elided) const;

    void applyWholeTextTip();

    QString _text;
    bool _wholeTextTip = false;
    QString _otherTip;
    int _maxLines = 1;
    bool _bold = false;
    qreal _sizeDelta = 0;
    Qt::Alignment _alignment = Qt::AlignLeft;
    Tone _tone = Tone::primary;
    AppColorSpec _color;
};
