/*
 * Shows one configuration item as a card and writes the user's input back into the model's
 * editable configuration. The item's type picks a text field, a combo box or an error label, once,
 * in the constructor. User input goes through onTextEdited() or onChoice(), which update the
 * item's value and error flag, refresh the look and then notify the model. In the other direction
 * syncFromItem() brings model values into the control without that notification. The error flag
 * lives in the item, and applyErrorLook() turns it into border, hint and control style.
 */
#include "view/pages/config/config_item_widget.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "model/bms_model/config_item.h"
#include "view/app_theme.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_pill.h"
#include "view/widgets/app_surface.h"
#include "view_model/config_view_model.h"

ConfigItemWidget::ConfigItemWidget(ConfigViewModel& model, int index, bool readOnly, QWidget* parent)
    : QWidget(parent), _model(model), _index(index), _readOnly(readOnly)
{
    setObjectName(QStringLiteral("configItem_%1").arg(index));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    _title = new AppElidedLabel;
    _title->setMaxLines(1);
    _title->setBold(true);
    titleRow->addWidget(_title, 1, Qt::AlignVCenter);
    const ConfigItem& it = item();
    if (it.unit && !it.unit->isEmpty()) {
        _unit = new AppPill(*it.unit, AppColorToken::accent);
        _unit->setObjectName(QStringLiteral("configItemUnit"));
        titleRow->addWidget(_unit, 0, Qt::AlignVCenter);
    }
    column->addLayout(titleRow);

    switch (it.configType) {
    case ConfigType::lineEdit: {
        _edit = new QLineEdit;
        _edit->setObjectName(QStringLiteral("configItemEdit"));
        _edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        _edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        _edit->setMaxLength(kMaxInputLength);
        _edit->setPlaceholderText(rangeText(it));
        _edit->setText(it.data ? QString::number(*it.data) : QString());
        // textEdited fires for the user's typing but not for setText(), so filling the field from
        // the model does not count as an edit.
        connect(_edit, &QLineEdit::textEdited, this, &ConfigItemWidget::onTextEdited);
        column->addWidget(_edit);
        // The hint exists only for items with a range, which is why applyErrorLook() checks it for
        // null.
        if (!rangeText(it).isEmpty()) {
            _rangeHint = new AppElidedLabel;
            _rangeHint->setObjectName(QStringLiteral("configItemRange"));
            _rangeHint->setColor(AppColorToken::danger);
            _rangeHint->hide();
            // In the title row: the card's height is fixed by the grid.
            titleRow->insertWidget(1, _rangeHint, 0, Qt::AlignVCenter);
        }
        break;
    }
    case ConfigType::comboBox: {
        _combo = new QComboBox;
        _combo->setObjectName(QStringLiteral("configItemCombo"));
        _combo->setMinimumHeight(42);
        // The card's width, not the longest choice's: the list opens as wide as its choices.
        _combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        _combo->setMinimumContentsLength(4);
        if (it.conboBoxItems)
            for (const auto& [label, raw] : *it.conboBoxItems)
                _combo->addItem(label, raw);
        // activated reports only the user's choices; setCurrentIndex() in syncFromItem() does not
        // trigger it.
        connect(_combo, &QComboBox::activated, this, &ConfigItemWidget::onChoice);
        column->addWidget(_combo);
        break;
    }
    case ConfigType::undefined: {
        auto* error = new AppElidedLabel(tr2("Error", "错误"));
        error->setObjectName(QStringLiteral("configItemUnsupported"));
        error->setColor(AppColorToken::danger);
        column->addWidget(error);
        break;
    }
    }
    column->addStretch(1);
    _card = new AppSurface(content, AppSurface::Options{.padding = {14, 12, 14, 12}});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_card);
    applyTitle();
    setReadOnly(readOnly);
    // Comes last because it needs the control and _card in place. A text field already holds the
    // item's text here, so its error flag is left as it was; a combo box gets its row selected.
    syncFromItem();
}

// Looked up by index on each call instead of keeping a reference. at() throws if the index is past
// the end of the list, so a card must not outlive the description it was made for.
ConfigItem& ConfigItemWidget::item() const
{
    return _model.editableConfiguration().configList.at(std::size_t(_index));
}

// Bounds of 0 and 100 give "0 – 100". Items without a text field or without bounds give an empty
// string, and the constructor then makes no range hint.
QString ConfigItemWidget::rangeText(const ConfigItem& item)
{
    if (item.configType != ConfigType::lineEdit)
        return {};
    const auto bounds = ConfigViewModel::displayBounds(item);
    if (!bounds)
        return {};
    return QString::number(bounds->first) + QStringLiteral(" – ") + QString::number(bounds->second);
}

// Keeps the longest start that looks like a whole number: "-12a3" becomes "-12", "3.7" becomes "3"
// and "abc" becomes empty. Both parts of the pattern are optional, so it matches any text.
QString ConfigItemWidget::acceptedInput(const QString& text)
{
    static const QRegularExpression leading(QStringLiteral("^-?[0-9]*"));
    return leading.match(text).captured(0);
}

void ConfigItemWidget::applyTitle()
{
    const ConfigItem& it = item();
    const bool chinese = AppLocalizations::current().isChinese();
    // The English name is optional; without one, the item's main name is shown in every language.
    _title->setText(chinese || !it.englishName ? it.name : *it.englishName);
    // Hovering shows the range; a title cut by the card's width shows whole above it.
    _title->setWholeTextTip(rangeText(it));
}

void ConfigItemWidget::setReadOnly(bool readOnly)
{
    _readOnly = readOnly;
    if (_edit)
        _edit->setReadOnly(readOnly);
    // A combo box has no read-only mode, so it is disabled, while a read-only text field still
    // lets its text be selected and copied.
    if (_combo)
        _combo->setEnabled(!readOnly);
}

void ConfigItemWidget::onTextEdited(const QString& text)
{
    if (_readOnly)
        return;
    const QString accepted = acceptedInput(text);
    if (accepted != text) {
        // setText() moves the cursor to the end, so its position is put back, limited to the
        // shortened text. Typing "a" into "123" after the 2 gives "12a3" with the cursor at 3; the
        // accepted "12" puts it at 2.
        const int cursor = std::min<int>(_edit->cursorPosition(), accepted.size());
        _edit->setText(accepted);
        _edit->setCursorPosition(cursor);
    }
    // The order matters: takeText() sets the error flag that applyErrorLook() reads, and the model
    // is told once the item holds the new state.
    takeText(accepted);
    applyErrorLook();
    _model.onConfigEdited();
}

// Stores the text in the item as a number and sets its error flag. Text that is no number, or does
// not fit in 64 bits, leaves the item without a value and in error.
void ConfigItemWidget::takeText(const QString& text)
{
    ConfigItem& it = item();
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok) { // empty, a lone minus sign
        it.data.reset();
        it.hasError = true;
        return;
    }
    // A value out of bounds is stored all the same, so the item keeps what the field shows and
    // only the flag marks it as wrong.
    it.data = value;
    it.hasError = ConfigViewModel::outOfBounds(it, value);
}

void ConfigItemWidget::onChoice(int row)
{
    if (_readOnly || row < 0)
        return;
    ConfigItem& it = item();
    // The row's data is the raw value given with its label, so the item stores that value and not
    // the row number.
    it.data = _combo->itemData(row).toLongLong();
    it.hasError = false;
    applyErrorLook();
    _model.onConfigEdited();
}

void ConfigItemWidget::syncFromItem()
{
    const ConfigItem& it = item();
    if (_edit) {
        const QString text = it.data ? QString::number(*it.data) : QString();
        // Equal text is left alone, which keeps the user's cursor in place. Changed text also goes
        // through takeText(), so the new value is checked against its bounds and a missing one is
        // flagged as an error.
        if (_edit->text() != text) {
            _edit->setText(text);
            _edit->setCursorPosition(int(text.size()));
            takeText(text);
        }
    }
    if (_combo) {
        // The last label whose value matches; none when no label does.
        int shown = -1;
        for (int row = 0; row < _combo->count(); ++row)
            if (it.data && _combo->itemData(row).toLongLong() == *it.data)
                shown = row;
        const QSignalBlocker quiet(_combo);
        // An index of -1 leaves the combo box with no choice selected.
        _combo->setCurrentIndex(shown);
    }
    applyErrorLook();
}

void ConfigItemWidget::applyErrorLook()
{
    const bool error = item().hasError;
    // A text field whose look is already right is not styled again. The property is not valid
    // until the first pass has set it, so that pass always runs; combo boxes go through the whole
    // update each time.
    if (error == _showsError && _edit && _edit->property("appError").isValid())
        return;
    _showsError = error;
    _card->setBorderColor(error ? AppColorSpec(AppColorToken::danger) : AppColorSpec());
    if (_rangeHint) {
        _rangeHint->setText(ConfigViewModel::allowedRangeText(item()));
        _rangeHint->setVisible(error);
    }
    // Null for an undefined item type, which has neither control; such a card shows its state by
    // the border alone.
    QWidget* control = _edit ? static_cast<QWidget*>(_edit) : static_cast<QWidget*>(_combo);
    if (control) {
        control->setProperty("appError", error);
        // Qt does not re-evaluate style sheet rules when a dynamic property changes, so the
        // control is unpolished and polished to pick up the new value.
        control->style()->unpolish(control);
        control->style()->polish(control);
    }
}

void ConfigItemWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        applyTitle();
}
