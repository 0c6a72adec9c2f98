/*
 * Edits one scan parsing rule per field in a body that starts folded and opens with the header's
 * toggle. The constructor creates an input for each field of the page order, but the grid stays
 * empty until applyLayoutClass places the cells. User edits leave as ruleEdited and a click on the
 * clear button as clearRequested; the card stores no rules itself, and new text comes back through
 * setRule. applyTexts puts in the translated texts and can be called again for another language.
 */
#include "view/pages/battery_info_write/battery_write_rules_card.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/pages/battery_info_write/battery_info_write_texts.h"
#include "view/pages/battery_info_write/battery_write_layout.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_input_decoration.h"
#include "view/widgets/app_section_header.h"
#include "view/widgets/workspace_icons.h"

BatteryWriteRulesCard::BatteryWriteRulesCard(QWidget* parent) : AppSurface(nullptr, parent)
{
    setObjectName(QStringLiteral("batteryWriteRulesCard"));
    auto* toggle = new QToolButton;
    toggle->setObjectName(QStringLiteral("batteryWriteRulesToggle"));
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setIcon(WorkspaceIcons::icon(WorkspaceGlyph::chevronRight));
    _toggle = toggle;
    _header = new AppSectionHeader({.title = {}, .icon = WorkspaceIcons::icon(WorkspaceGlyph::code),
                                    .accent = AppColorToken::violet, .trailing = toggle});
    _subtitle = new AppElidedLabel;
    _subtitle->setTone(AppElidedLabel::Tone::secondary);
    _subtitle->setMaxLines(3);

    _body = new QWidget;
    auto* body = new QVBoxLayout(_body);
    body->setContentsMargins(0, 4, 0, 0);
    body->setSpacing(10);
    _clear = BatteryWriteLayout::button("batteryWriteClearRules", "outlined");
    body->addWidget(_clear, 0, Qt::AlignRight);
    _grid = new QGridLayout;
    body->addLayout(_grid);
    for (BatteryInfoWriteField field : BatteryWriteLayout::pageOrder()) {
        // The lookup creates the entry. Later methods use at(), which throws for a field outside
        // the page order.
        Rule& rule = _rules[field];
        rule.input = new QLineEdit;
        rule.input->setObjectName(QStringLiteral("batteryWriteRule_") + batteryInfoWriteFieldName(field));
        rule.cell = appInputDecoration(
            rule.input, {.label = BatteryInfoWriteTexts::fieldLabel(field, AppLocalizations::current()), .hint = {},
                         .icon = {}, .dense = false});
        // Placed in the grid once the width class is known; owned by the body before that.
        rule.cell->setParent(_body);
        // textEdited follows user edits and not setText, so a rule set through setRule is not sent
        // back as an edit. The field is captured by value because the loop variable is gone when
        // the signal arrives.
        connect(rule.input, &QLineEdit::textEdited, this,
                [this, field](const QString& text) { Q_EMIT ruleEdited(field, text); });
    }
    // The toggle starts unchecked, so the body has to be hidden here to match it. From then on the
    // toggled signal keeps the two in step, also when code checks the button.
    _body->hide();
    connect(toggle, &QToolButton::toggled, this, [this, toggle](bool open) {
        _body->setVisible(open);
        toggle->setIcon(WorkspaceIcons::icon(open ? WorkspaceGlyph::chevronDown : WorkspaceGlyph::chevronRight));
    });
    // The click empties no input; the inputs change when setRule is called with the new text.
    connect(_clear, &QPushButton::clicked, this, &BatteryWriteRulesCard::clearRequested);
    setChild(BatteryWriteLayout::column({_header, _subtitle, _body}, 8));
}

void BatteryWriteRulesCard::applyLayoutClass(ResponsiveLayout layout)
{
    QList<QWidget*> cells;
    for (BatteryInfoWriteField field : BatteryWriteLayout::pageOrder())
        cells << _rules.at(field).cell;
    // All rules are shown at all times, so the same list serves as the cells to place and the
    // cells to take out.
    BatteryWriteLayout::placeCells(_grid, cells, cells, layout);
}

void BatteryWriteRulesCard::setRule(BatteryInfoWriteField field, const QString& text)
{
    BatteryWriteLayout::setTextKeepingCursor(_rules.at(field).input, text);
}

void BatteryWriteRulesCard::setBusy(bool busy)
{
    // The toggle is left enabled, so the rules can still be unfolded and read while a write runs.
    _clear->setEnabled(!busy);
    for (auto& [field, rule] : _rules)
        rule.input->setEnabled(!busy);
}

void BatteryWriteRulesCard::applyTexts(const AppLocalizations& l10n)
{
    _header->setTitle(l10n.pick("Scan Parsing Rules", "扫码解析规则"));
    _subtitle->setText(l10n.pick(
        "Supports regular expressions and JavaScript prefixed with js:. Regular expressions prefer the first capture group.",
        "支持普通正则和 js: 开头的 JavaScript；正则优先取第一个捕获组。"));
    _clear->setText(l10n.pick("Clear Rules", "清空规则"));
    for (auto& [field, rule] : _rules) {
        rule.input->setPlaceholderText(
            l10n.pick("Regular expression or js: JavaScript expression", "正则或 js: JavaScript 表达式"));
        // Replaces the label that the constructor took from the language current at that time.
        BatteryWriteLayout::relabel(rule.input, BatteryInfoWriteTexts::fieldLabel(field, l10n));
    }
}
