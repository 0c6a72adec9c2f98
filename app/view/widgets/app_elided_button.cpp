#include "view/widgets/app_elided_button.h"

#include <QEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

AppElidedButton::AppElidedButton(QWidget* parent) : QPushButton(parent)
{
    // A push button does not shrink below its label by default.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int AppElidedButton::textRoom() const
{
    // What the style leaves for the label: the full label's hint less its width gives the
    // frame, the padding and the icon.
    const int chrome = QPushButton::sizeHint().width() - fontMetrics().horizontalAdvance(text());
    return width() - chrome;
}

QString AppElidedButton::shownText() const
{
    if (width() >= QPushButton::sizeHint().width())
        return text();
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, textRoom()));
}

QSize AppElidedButton::minimumSizeHint() const
{
    const QSize whole = QPushButton::minimumSizeHint();
    const int chrome = QPushButton::sizeHint().width() - fontMetrics().horizontalAdvance(text());
    return QSize(std::min(whole.width(), chrome + fontMetrics().horizontalAdvance(QStringLiteral("W…"))), whole.height());
}

void AppElidedButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = shownText();
    painter.drawControl(QStyle::CE_PushButton, option);
}

void AppElidedButton::setLabel(const QString& label)
{
    setText(label);
    followTip();
}

// The tooltip holds the whole label while it is cut, and nothing else when it is not.
void AppElidedButton::followTip()
{
    const QString tip = isElided() ? text() : QString();
    if (toolTip() != tip)
        setToolTip(tip);
}

bool AppElidedButton::event(QEvent* event)
{
    const bool result = QPushButton::event(event);
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::Polish:
    case QEvent::Show:
        followTip();
        break;
    default:
        break;
    }
    return result;
}
