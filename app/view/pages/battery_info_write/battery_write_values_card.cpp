/*
 * Shows an input and an error line for each field that can be written, and the button that starts
 * the write. All cells are created once and stay hidden until setFields names the active ones.
 * Typed text is restricted first and then sent out as valueEdited, while setValue, setError and
 * setState bring the model's side back in. A change of layout class takes effect in the next
 * setFields call, so the two belong together in that order.
 */
#include "view/pages/battery_info_write/battery_write_values_card.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/pages/battery_info_write/battery_info_write_texts.h"
#include "view/pages/battery_info_write/battery_write_layout.h"
#include "view/pages/monitor/monitor_glyphs.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_input_decoration.h"
#include "view/widgets/app_section_header.h"
#include "view_model/battery_info_write_view_model.h"

namespace {
// Accepts ASCII letters and digits and five signs. Spaces, accented letters and full-width digits
// are refused, because the test is on code ranges and not on isLetterOrNumber.
bool allowedCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '_' ||
        u == ':' || u == '/' || u == '-';
}
} // namespace

BatteryWriteValuesCard::BatteryWriteValuesCard(QWidget* parent) : AppSurface(nullptr, parent)
{
    setObjectName(QStringLiteral("batteryWriteValuesCard"));
    _header = new AppSectionHeader({.title = {}, .icon = MonitorGlyphs::icon(MonitorGlyph::battery),
                                    .accent = AppColorToken::teal, .trailing = nullptr});
    auto* grid = new QWidget;
    _grid = new QGridLayout(grid);
    _grid->setContentsMargins(0, 0, 0, 0);
    for (BatteryInfoWriteField field : BatteryWriteLayout::pageOrder()) {
        Value& value = _values[field];
        value.input = new QLineEdit;
        value.input->setObjectName(QStringLiteral("batteryWriteValue_") + batteryInfoWriteFieldName(field));
        value.error = new AppElidedLabel;
        value.error->setObjectName(QStringLiteral("batteryWriteError_") + batteryInfoWriteFieldName(field));
        value.error->setColor(AppColorToken::danger);
        value.error->setMaxLines(2);
        value.error->hide();
        QWidget* decorated = appInputDecoration(
            value.input, {.label = BatteryInfoWriteTexts::fieldLabel(field, AppLocalizations::current()), .hint = {},
                          .icon = {}, .dense = false});
        // The error line belongs to the cell, so it moves and hides together with its input.
        value.cell = BatteryWriteLayout::column({decorated, value.error}, 4);
        // Placed in the grid only while shown; owned by the grid's widget all the same.
        value.cell->setParent(grid);
        value.cell->hide();
        // The limit is looked up once per field and captured by the handler below.
        const int limit = BatteryInfoWriteViewModel::byteLimit(field);
        QLineEdit* edit = value.input;
        connect(edit, &QLineEdit::textEdited, this, [this, edit, field, limit](const QString& text) {
            const QString kept = restrictTyped(text, limit);
            if (kept != text) {
                // setText puts the cursor at the end, so its position is read before and restored
                // after. The minimum keeps it inside the shorter text: pasting AB## leaves AB, and
                // position 4 becomes 2. setText does not raise textEdited, so the handler does not
                // run again.
                const int cursor = std::min<int>(edit->cursorPosition(), kept.size());
                edit->setText(kept);
                edit->setCursorPosition(cursor);
            }
            Q_EMIT valueEdited(field, kept);
        });
    }
    _write = BatteryWriteLayout::button("batteryWriteWrite", "filled");
    connect(_write, &QPushButton::clicked, this, &BatteryWriteValuesCard::writeRequested);
    auto* content = BatteryWriteLayout::column({_header, grid}, 12);
    static_cast<QVBoxLayout*>(content->layout())->addWidget(_write, 0, Qt::AlignRight);
    setChild(content);
}

// Cuts to the limit first and filters afterwards, so refused characters use up room: with a limit
// of 4, "AB CD" is cut to "AB C" and becomes "ABC". What is kept is ASCII, one byte per character
// in UTF-8, so a count of characters can serve as the byte limit.
QString BatteryWriteValuesCard::restrictTyped(const QString& text, int limit)
{
    QString kept;
    for (const QChar c : text.left(limit))
        if (allowedCharacter(c))
            kept.append(c);
    return kept;
}

void BatteryWriteValuesCard::applyLayoutClass(ResponsiveLayout layout)
{
    _layout = layout;
    // Forgetting the shown fields makes the next setFields place the cells again even when the
    // active fields are the same.
    _shown.clear();
}

void BatteryWriteValuesCard::setFields(const QList<BatteryInfoWriteField>& active)
{
    if (active == _shown)
        return;
    _shown = active;
    QList<QWidget*> all;
    QList<QWidget*> shown;
    // The cells follow the page order, whatever the order of the active list. All are hidden
    // first, since taking a cell out of the grid does not hide it.
    for (BatteryInfoWriteField field : BatteryWriteLayout::pageOrder()) {
        QWidget* cell = _values.at(field).cell;
        all << cell;
        cell->hide();
        if (active.contains(field))
            shown << cell;
    }
    BatteryWriteLayout::placeCells(_grid, shown, all, _layout, Qt::AlignTop);
    for (QWidget* cell : shown)
        cell->show();
}

void BatteryWriteValuesCard::setValue(BatteryInfoWriteField field, const QString& text)
{
    // Raises no valueEdited, as setText is not a user edit.
    BatteryWriteLayout::setTextKeepingCursor(_values.at(field).input, text);
}

void BatteryWriteValuesCard::setError(BatteryInfoWriteField field, const std::optional<QString>& error)
{
    AppElidedLabel* label = _values.at(field).error;
    // No error clears the text and hides the line, so the cell takes no room for it.
    label->setText(error.value_or(QString()));
    label->setVisible(error.has_value());
}

void BatteryWriteValuesCard::setState(bool busy, bool canWrite)
{
    // Hidden inputs are locked as well, so a field shown later already has the right state.
    for (auto& [field, value] : _values)
        value.input->setEnabled(!busy);
    _write->setEnabled(!busy && canWrite);
}

void BatteryWriteValuesCard::applyTexts(const AppLocalizations& l10n)
{
    _header->setTitle(l10n.pick("Data to Write", "待写入数据"));
    _write->setText(l10n.pick("Write and Verify", "写入并校验"));
    for (auto& [field, value] : _values)
        BatteryWriteLayout::relabel(value.input, BatteryInfoWriteTexts::fieldLabel(field, l10n));
}
