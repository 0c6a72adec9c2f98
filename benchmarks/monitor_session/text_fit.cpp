#include "text_fit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QToolButton>

#include "view/widgets/app_elided_button.h"
#include "view/widgets/app_elided_label.h"

namespace text_fit {
namespace {
// Glyphs overhang their advance by a pixel or so, and a wrapped label's height is rounded.
constexpr int kSlack = 2;

// A button's shown text: its mnemonic marks are not drawn.
QString shownText(QString text)
{
    text.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

// Whether a scroll area lets the user reach what it clips along an axis. The page chip
// strip scrolls through chevrons and the focus of its own, with its scroll bar hidden.
bool scrolls(const QAbstractScrollArea* area, Qt::Orientation axis)
{
    const QScrollBar* bar = axis == Qt::Horizontal ? area->horizontalScrollBar() : area->verticalScrollBar();
    const Qt::ScrollBarPolicy policy =
        axis == Qt::Horizontal ? area->horizontalScrollBarPolicy() : area->verticalScrollBarPolicy();
    if (bar->maximum() <= bar->minimum())
        return true;  // nothing is clipped that way
    return policy != Qt::ScrollBarAlwaysOff || area->objectName() == QLatin1String("pageChipStrip");
}

// The part of box (in w's coordinates) that the widgets holding w leave on screen, reaching
// as far as a scroll area can scroll.
QRect unclipped(const QWidget* w, QRect box)
{
    QRect seen = box.translated(w->mapTo(w->window(), QPoint(0, 0)));
    // Past a scroll area that scrolls along an axis, what it holds is reached along that axis.
    bool reachedAcross = false;
    bool reachedDown = false;
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p) {
            reachedAcross = reachedAcross || scrolls(area, Qt::Horizontal);
            reachedDown = reachedDown || scrolls(area, Qt::Vertical);
        }
        QRect bounds(p->mapTo(p->window(), QPoint(0, 0)), p->size());
        if (reachedAcross)
            bounds.setLeft(seen.left()), bounds.setRight(seen.right());
        if (reachedDown)
            bounds.setTop(seen.top()), bounds.setBottom(seen.bottom());
        seen = seen.intersected(bounds);
        if (p->isWindow())
            break;
    }
    return seen;
}

void add(QList<CutText>& cuts, const QWidget* w, const QString& text, const char* why, QSize has, QSize needs)
{
    cuts.append({widgetPath(w), text, QString::fromLatin1(why), has.width(), has.height(), needs.width(), needs.height()});
}

// A box's text cut by the widget's size, or by a parent that clips it.
void check(QList<CutText>& cuts, const QWidget* w, const QString& text, QRect box, QSize needs, int lineHeight,
           Qt::Alignment alignment = Qt::AlignCenter)
{
    if (needs.width() > box.width() + kSlack) {
        add(cuts, w, text, "width", box.size(), needs);
        return;
    }
    if (needs.height() - box.height() >= lineHeight / 2) {
        add(cuts, w, text, "height", box.size(), needs);
        return;
    }
    // The text's own box: aligned in the widget's like the widget draws it.
    const QRect textBox = QStyle::alignedRect(w->layoutDirection(), alignment, needs.boundedTo(box.size()), box);
    const QRect seen = unclipped(w, textBox);
    if (seen.width() + kSlack < textBox.width() || textBox.height() - seen.height() >= lineHeight / 2)
        add(cuts, w, text, "clipped", seen.size(), textBox.size());
}

void checkLabel(QList<CutText>& cuts, const QLabel* label)
{
    const QString text = label->text();
    if (text.trimmed().isEmpty())
        return;
    QRect box = label->contentsRect();
    const int margin = label->margin();
    box.adjust(margin, margin, -margin, -margin);
    const QFontMetrics fm = label->fontMetrics();
    const bool rich = label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    QSize needs;
    if (rich) {
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        document.setHtml(text);
        if (label->wordWrap()) {
            document.setTextWidth(box.width());
            needs = QSize(int(std::ceil(document.idealWidth())), int(std::ceil(document.size().height())));
        } else {
            needs = document.size().toSize();
        }
    } else {
        const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        needs = fm.boundingRect(QRect(0, 0, label->wordWrap() ? box.width() : 100000, 100000), flags, text).size();
    }
    check(cuts, label, text, box, needs, fm.lineSpacing(), label->alignment());
}

void checkButton(QList<CutText>& cuts, const QAbstractButton* button)
{
    const QString text = shownText(button->text());
    if (text.trimmed().isEmpty())
        return;
    // A label that shortens with an ellipsis is reachable while its tooltip holds it whole.
    if (const auto* elided = qobject_cast<const AppElidedButton*>(button); elided && elided->isElided()) {
        if (elided->toolTip() != elided->text())
            add(cuts, button, text, "elided", button->size(), button->sizeHint());
        return;
    }
    const QFontMetrics fm = button->fontMetrics();
    const int textWidth = fm.horizontalAdvance(text);
    const bool icon = !button->icon().isNull();
    const int iconWidth = icon ? button->iconSize().width() + 4 : 0;
    QStyle* style = button->style();
    const int frame = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    int needs = textWidth + iconWidth + frame;
    if (const auto* tool = qobject_cast<const QToolButton*>(button)) {
        switch (tool->toolButtonStyle()) {
        case Qt::ToolButtonIconOnly:
            return;
        case Qt::ToolButtonTextUnderIcon:
            needs = std::max(textWidth, iconWidth) + frame;
            break;
        case Qt::ToolButtonTextOnly:
            needs = textWidth + frame;
            break;
        default:
            if (!icon || tool->toolButtonStyle() == Qt::ToolButtonFollowStyle)
                needs = textWidth + (icon ? iconWidth : 0) + frame;
            break;
        }
    } else if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button)) {
        const bool check = qobject_cast<const QCheckBox*>(button) != nullptr;
        needs = textWidth + iconWidth
            + style->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth, nullptr, button)
            + style->pixelMetric(check ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing, nullptr,
                                 button);
    } else if (const auto* push = qobject_cast<const QPushButton*>(button); push && push->menu()) {
        needs += style->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, button);
    }
    check(cuts, button, text, button->rect(), QSize(needs, fm.height()), fm.lineSpacing());
}

void checkPlaceholder(QList<CutText>& cuts, const QLineEdit* edit)
{
    const QString text = edit->placeholderText();
    if (!edit->text().isEmpty() || text.trimmed().isEmpty())
        return;
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    QRect box = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    box = box.marginsRemoved(margins);
    // The field's icons and clear button take their share of the box.
    for (const QAction* action : edit->actions())
        if (action->isVisible())
            box.adjust(0, 0, -(edit->height() - 4), 0);
    const QFontMetrics fm = edit->fontMetrics();
    // The field cuts its hint with an ellipsis: with the whole hint in the tooltip it is reachable.
    if (fm.horizontalAdvance(text) > box.width() && edit->toolTip() == text)
        return;
    check(cuts, edit, text, box, QSize(fm.horizontalAdvance(text), fm.height()), fm.lineSpacing());
}

void checkElided(QList<CutText>& cuts, const AppElidedLabel* label)
{
    const QString text = label->text();
    if (text.trimmed().isEmpty())
        return;
    const int lines = int(label->linesForWidth(label->width()).size());
    const int lineHeight = label->heightForWidth(label->width()) / std::max(1, lines);
    if (label->isElidedAt(label->width())) {
        // Cut with an ellipsis and whole in the tooltip: reachable.
        if (label->toolTip() == text || label->toolTip().startsWith(text + QLatin1Char('\n')))
            return;
        add(cuts, label, text, "elided", label->size(), QSize(label->sizeHint().width(), lineHeight * lines));
        return;
    }
    check(cuts, label, text, label->rect(), QSize(std::min(label->width(), label->sizeHint().width()), lines * lineHeight),
          lineHeight);
}

// The text a widget shows, for the widgets whose whole box must be seen (a field's value,
// a button's text, a label's text); empty for the others.
QString shownTextOf(const QWidget* w)
{
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        return shownText(button->text());
    if (const auto* edit = qobject_cast<const QLineEdit*>(w))
        return edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(w))
        return combo->currentText();
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(w))
        return spin->text();
    if (const auto* elided = qobject_cast<const AppElidedLabel*>(w))
        return elided->text();
    return {};
}

// A widget that shows a text and that the widgets holding it cut: its box is not inside the
// part of every parent that is seen (or reached by scrolling).
bool clippedWhole(QList<CutText>& cuts, const QWidget* w)
{
    // A text field inside a spin box or a combo box counts as its holder.
    if (qobject_cast<const QLineEdit*>(w) && w->parentWidget()
        && (qobject_cast<const QAbstractSpinBox*>(w->parentWidget()) || qobject_cast<const QComboBox*>(w->parentWidget())))
        return false;
    const QString text = shownTextOf(w);
    if (text.trimmed().isEmpty())
        return false;
    const QRect seen = unclipped(w, w->rect());
    if (seen.width() + kSlack >= w->width() && seen.height() + kSlack >= w->height())
        return false;
    add(cuts, w, text, "clipped", seen.size(), w->size());
    return true;
}
} // namespace

QString widgetPath(const QWidget* w)
{
    const auto nameOf = [](const QWidget* widget) {
        return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                              : widget->objectName();
    };
    QStringList parts{nameOf(w)};
    for (const QWidget* p = w->parentWidget(); p && parts.size() < 3; p = p->parentWidget())
        if (!p->objectName().isEmpty() && !p->objectName().startsWith(QLatin1String("qt_")))
            parts.prepend(p->objectName());
    return parts.join(QLatin1Char('/'));
}

QList<CutText> cutTexts(QWidget* root)
{
    QList<CutText> cuts;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (const QWidget* w : std::as_const(widgets)) {
        if (!w->isVisible() || w->width() <= 0 || w->height() <= 0)
            continue;
        if (clippedWhole(cuts, w))
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(w))
            checkLabel(cuts, label);
        else if (const auto* button = qobject_cast<const QAbstractButton*>(w);
                 button && (qobject_cast<const QPushButton*>(w) || qobject_cast<const QToolButton*>(w)
                            || qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)))
            checkButton(cuts, button);  // other buttons paint themselves
        else if (const auto* edit = qobject_cast<const QLineEdit*>(w))
            checkPlaceholder(cuts, edit);
        else if (const auto* elided = qobject_cast<const AppElidedLabel*>(w))
            checkElided(cuts, elided);
    }
    return cuts;
}

Json toJson(const CutText& cut)
{
    return {{"object", cut.object.toStdString()}, {"text", cut.text.toStdString()}, {"why", cut.why.toStdString()},
            {"width", cut.width}, {"height", cut.height}, {"neededWidth", cut.neededWidth},
            {"neededHeight", cut.neededHeight}};
}

Json toJson(const QList<CutText>& cuts)
{
    Json list = Json::array();
    for (const CutText& cut : cuts)
        list.push_back(toJson(cut));
    return list;
}
} // namespace text_fit
