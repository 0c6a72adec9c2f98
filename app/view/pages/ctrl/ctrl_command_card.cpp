#include "view/pages/ctrl/ctrl_command_card.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/color_contrast.h"
#include "view/widgets/app_icon_badge.h"
#include "view/widgets/app_surface.h"
#include "view/widgets/app_tab_order.h"

namespace {
QString confirmText() { return tr2("Confirm", "确认"); }
} // namespace

CtrlCommandCard::CtrlCommandCard(const QString& key, const QIcon& icon, AppColorToken accent, QWidget* parent)
    : QWidget(parent), _accent(accent)
{
    setObjectName(QStringLiteral("ctrlCard_") + key);
    // At least this high; a layout that asks the height for a width gets what the content
    // needs beyond it (the inputs on a row of their own, a title on two lines).
    setMinimumHeight(kHeight);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    _column = column;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(new AppIconBadge({.icon = icon, .color = accent, .size = 38, .iconSize = 21}), 0, Qt::AlignTop);
    _title = new QLabel;
    _title->setTextFormat(Qt::PlainText);
    _title->setWordWrap(true);
    _title->setMaximumHeight(_title->fontMetrics().lineSpacing() * 2 + 4);
    QFont titleFont = _title->font();
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    _title->setFont(titleFont);
    head->addWidget(_title, 1, Qt::AlignVCenter);
    column->addLayout(head);
    column->addStretch(1);

    _note = new QLabel;
    _note->setTextFormat(Qt::PlainText);
    _note->setObjectName(QStringLiteral("ctrlNote_") + key);
    _note->hide();
    column->addWidget(_note);

    auto* bottom = new QHBoxLayout;
    _bottom = bottom;
    bottom->setSpacing(10);
    _inputs = new QWidget;
    auto* inputRow = new QHBoxLayout(_inputs);
    inputRow->setContentsMargins(0, 0, 0, 0);
    inputRow->setSpacing(8);
    _inputs->hide();
    bottom->addWidget(_inputs, 1);
    bottom->addStretch(0);
    _button = new QPushButton(confirmText());
    _button->setObjectName(QStringLiteral("ctrlConfirm_") + key);
    _button->setProperty("appButton", QStringLiteral("filled"));
    _button->setMinimumWidth(96);
    bottom->addWidget(_button, 0, Qt::AlignRight | Qt::AlignBottom);
    column->addLayout(bottom);

    // The room beside the button is known once the surface has laid out its content, after
    // the card's own resize: the inputs are placed again then.
    content->installEventFilter(this);
    auto* surface = new AppSurface(content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(surface);
    applyAccent();
}

void CtrlCommandCard::setTitle(const QString& title) { _title->setText(title); }

void CtrlCommandCard::setInputs(const QList<QWidget*>& inputs)
{
    auto* row = static_cast<QHBoxLayout*>(_inputs->layout());
    for (QWidget* input : inputs)
        row->addWidget(input, 1);
    _inputs->setVisible(!inputs.isEmpty());
    fitInputs();
    // Made after the button, the inputs would follow it in Tab's order: they come first.
    AppTabOrder::followReading(this);
}

int CtrlCommandCard::inputsWidth() const
{
    const auto* row = static_cast<QHBoxLayout*>(_inputs->layout());
    int width = 0;
    for (int i = 0; i < row->count(); ++i) {
        QWidget* w = row->itemAt(i)->widget();
        if (!w)
            continue;
        int needs = w->minimumSizeHint().width();
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            const QString hint = edit->placeholderText().isEmpty() ? edit->text() : edit->placeholderText();
            // The hint, the field's padding and room for the cursor.
            needs = std::max(needs, edit->fontMetrics().horizontalAdvance(hint) + 36);
        }
        width += needs + (i ? row->spacing() : 0);
    }
    return width;
}

void CtrlCommandCard::fitInputs()
{
    if (_inputs->isHidden())
        return;
    // The room inside the card's surface, beside the button.
    const int inside = _button->parentWidget()->width();
    const int room = inside - _bottom->spacing() - _button->sizeHint().expandedTo(_button->minimumSize()).width();
    const bool stack = inside > 0 && inputsWidth() > room;
    if (stack == _stacked)
        return;
    _stacked = stack;
    _bottom->removeWidget(_inputs);
    _column->removeWidget(_inputs);
    if (stack)
        _column->insertWidget(_column->indexOf(_bottom), _inputs);
    else
        _bottom->insertWidget(0, _inputs, 1);
}

QSize CtrlCommandCard::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    hint.setHeight(std::max(hint.height(), kHeight));
    return hint;
}

QSize CtrlCommandCard::sizeHint() const
{
    QSize hint = QWidget::sizeHint();
    hint.setHeight(std::max(hint.height(), kHeight));
    return hint;
}

int CtrlCommandCard::heightForWidth(int width) const { return std::max(QWidget::heightForWidth(width), kHeight); }

void CtrlCommandCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitInputs();
}

bool CtrlCommandCard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == _button->parentWidget())
        fitInputs();
    return QWidget::eventFilter(watched, event);
}

void CtrlCommandCard::setNote(const QString& note)
{
    _note->setText(note);
    _note->setVisible(!note.isEmpty());
}

void CtrlCommandCard::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyAccent();
    else if (event->type() == QEvent::LanguageChange)
        _button->setText(confirmText());
}

void CtrlCommandCard::applyAccent()
{
    // The card's own colour as the fill; the text in whichever colour reads on it, and the
    // hover moves the fill away from the text, so that it reads at least as well.
    const QColor color = AppThemeContext::token(AppThemeContext::appColors(this), _accent);
    const QColor text = ColorContrast::readableTextOn(color);
    const QColor hover = ColorContrast::luminance(text) > ColorContrast::luminance(color) ? color.darker(112) : color.lighter(112);
    _button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %3; border: none;"
                                          " border-radius: 8px; padding: 8px 18px; font-weight: 600; }"
                                          "QPushButton:hover { background-color: %2; }")
                               .arg(color.name(), hover.name(), text.name()));
}
