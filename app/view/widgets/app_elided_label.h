#pragma once
// Plain text in at most N lines, the last cut with an ellipsis. Every text of the shared
// elements goes through it: outside text (device names, server messages) is never markup.
#include <QFont>
#include <QHash>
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
    // How often this label has broken its text into lines: once per width for one text and
    // font, however often a layout pass asks (the test's view of the cache).
    int shapings() const { return _shapings; }

    struct Shaped {
        QStringList lines;
        bool elided = false;
    };
    // The text broken at a width into at most maxLines lines, the last one cut with an
    // ellipsis; for views that paint texts themselves the way this label shows them.
    static Shaped shape(const QString& text, const QFont& font, int width, int maxLines);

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
    const Shaped& shapedAt(int width) const;
    void followFont(const QFont& font) const;
    void dropShapes();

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
    // The shapes of the text by width, for the font they were made with; a layout pass asks
    // the height of every label several times.
    mutable QHash<int, Shaped> _shapes;
    mutable QFont _shapesFont;
    mutable int _naturalWidth = -1;
    mutable int _shapings = 0;
};
