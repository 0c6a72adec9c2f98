#include "view/widgets/app_elided_label.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

AppElidedLabel::AppElidedLabel(const QString& text, QWidget* parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setText(text);
}

void AppElidedLabel::setText(const QString& text)
{
    if (_text == text)
        return;
    _text = text;
    dropShapes();
    setAccessibleName(text);
    updateGeometry();
    update();
    applyWholeTextTip();
}

void AppElidedLabel::setWholeTextTip(const QString& otherTip)
{
    _wholeTextTip = true;
    _otherTip = otherTip;
    applyWholeTextTip();
}

void AppElidedLabel::applyWholeTextTip()
{
    if (!_wholeTextTip)
        return;
    const bool cut = width() > 0 && isElidedAt(width());
    setToolTip(cut ? (_otherTip.isEmpty() ? _text : _text + QLatin1Char('\n') + _otherTip) : _otherTip);
}

void AppElidedLabel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyWholeTextTip();
}

void AppElidedLabel::setMaxLines(int lines)
{
    if (_maxLines == std::max(1, lines))
        return;
    _maxLines = std::max(1, lines);
    dropShapes();
    updateGeometry();
    update();
}

void AppElidedLabel::setBold(bool bold)
{
    _bold = bold;
    dropShapes();
    updateGeometry();
    update();
}

void AppElidedLabel::setPointSizeDelta(qreal delta)
{
    _sizeDelta = delta;
    dropShapes();
    updateGeometry();
    update();
}

void AppElidedLabel::setTextAlignment(Qt::Alignment alignment)
{
    _alignment = alignment;
    update();
}

void AppElidedLabel::setTone(Tone tone)
{
    _tone = tone;
    update();
}

void AppElidedLabel::setColor(const AppColorSpec& color)
{
    _color = color;
    update();
}

QFont AppElidedLabel::effectiveFont() const
{
    QFont f = font();
    if (_bold)
        f.setWeight(QFont::DemiBold);
    if (_sizeDelta != 0 && f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() + _sizeDelta);
    return f;
}

AppElidedLabel::Shaped AppElidedLabel::shape(const QString& source, const QFont& font, int width, int maxLines)
{
    Shaped shaped;
    if (source.isEmpty() || width <= 0)
        return shaped;
    maxLines = std::max(1, maxLines);
    QString text = source;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const QFontMetrics fm(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const int start = line.textStart();
        if (shaped.lines.size() == maxLines - 1) {
            // The last line shows the rest of its paragraph, cut with an ellipsis, and
            // ends in one whenever anything further is left out.
            const QString rest = text.mid(start);
            const qsizetype breakAt = rest.indexOf(QChar::LineSeparator);
            const QString paragraph = (breakAt < 0 ? rest : rest.left(breakAt)).trimmed();
            const bool laterParagraphs = breakAt >= 0 && !rest.mid(breakAt + 1).trimmed().isEmpty();
            QString shown = fm.elidedText(paragraph, Qt::ElideRight, width);
            if (laterParagraphs && !shown.endsWith(QChar(0x2026)))
                shown = fm.elidedText(paragraph + QChar(0x2026), Qt::ElideRight, width);
            shaped.elided = shown != paragraph;
            shaped.lines << shown;
            break;
        }
        QString part = text.mid(start, line.textLength());
        part.remove(QChar::LineSeparator);
        shaped.lines << part.trimmed();
    }
    layout.endLayout();
    return shaped;
}

void AppElidedLabel::dropShapes()
{
    _shapes.clear();
    _naturalWidth = -1;
}

void AppElidedLabel::followFont(const QFont& font) const
{
    if (font == _shapesFont)
        return;
    _shapes.clear();
    _naturalWidth = -1;
    _shapesFont = font;
}

const AppElidedLabel::Shaped& AppElidedLabel::shapedAt(int width) const
{
    const QFont f = effectiveFont();
    followFont(f);
    auto found = _shapes.constFind(width);
    if (found != _shapes.constEnd())
        return *found;
    // A label resized through many widths (a window dragged wider) keeps only the recent ones.
    if (_shapes.size() >= 16)
        _shapes.clear();
    ++_shapings;
    return *_shapes.insert(width, shape(_text, f, width, _maxLines));
}

QStringList AppElidedLabel::linesForWidth(int width) const { return shapedAt(width).lines; }

bool AppElidedLabel::isElidedAt(int width) const { return shapedAt(width).elided; }

int AppElidedLabel::heightForWidth(int width) const
{
    const QFontMetrics fm(effectiveFont());
    const int count = std::max<qsizetype>(1, shapedAt(width).lines.size());
    return count * fm.lineSpacing();
}

QSize AppElidedLabel::sizeHint() const
{
    const QFont f = effectiveFont();
    followFont(f);
    if (_naturalWidth < 0)
        _naturalWidth = QFontMetrics(f).horizontalAdvance(QString(_text).replace(QLatin1Char('\n'), QLatin1Char(' '))) + 2;
    const int width = std::min(_naturalWidth, 480);
    return {width, heightForWidth(width)};
}

QSize AppElidedLabel::minimumSizeHint() const
{
    const QFontMetrics fm(effectiveFont());
    return {fm.horizontalAdvance(QStringLiteral("…")) * 2, fm.lineSpacing()};
}

void AppElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QFont f = effectiveFont();
    p.setFont(f);
    const AppThemeData& theme = AppThemeContext::theme(this);
    // A colour of its own is a tone (a state, a group's heading): kept readable on the cards.
    QColor color = _color.isSet() ? theme.toneText(_color.resolve()) : _tone == Tone::secondary ? theme.secondaryText : theme.text;
    if (!isEnabled())
        color.setAlphaF(color.alphaF() * 0.38);
    p.setPen(color);
    const QFontMetrics fm(f);
    const QStringList lines = shapedAt(width()).lines;
    const int total = static_cast<int>(lines.size()) * fm.lineSpacing();
    int y = (_alignment & Qt::AlignVCenter) ? (height() - total) / 2 : 0;
    const Qt::Alignment horizontal = _alignment & Qt::AlignHorizontal_Mask;
    for (const QString& line : lines) {
        p.drawText(QRect(0, y, width(), fm.lineSpacing()), int(horizontal | Qt::AlignVCenter | Qt::TextSingleLine), line);
        y += fm.lineSpacing();
    }
}

void AppElidedLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}
