/*
 * Takes the scanned text and reports it to its owner through signals. Enter and the parse button
 * both end in submitted, which carries no text, so the receiver reads it from input().
 * applyLayoutClass has to run once before the input and the button have a place in the row.
 * setState then controls what is enabled, based on the busy flag and the text present at that
 * moment.
 */
#include "view/pages/battery_info_write/battery_write_scan_card.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

#include "generated/app_localizations.h"
#include "view/pages/battery_info_write/battery_write_layout.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_section_header.h"
#include "view/widgets/workspace_icons.h"

BatteryWriteScanCard::BatteryWriteScanCard(QWidget* parent) : AppSurface(nullptr, parent)
{
    setObjectName(QStringLiteral("batteryWriteScanCard"));
    _header = new AppSectionHeader({.title = {}, .icon = WorkspaceIcons::icon(WorkspaceGlyph::tag),
                                    .accent = AppColorToken::accent, .trailing = nullptr});
    // The field and its button go into the row once the width class is known; made inside
    // it, a card dropped before that still takes them with it.
    auto* inputRow = new QWidget;
    _scan = new QLineEdit(inputRow);
    _scan->setObjectName(QStringLiteral("batteryWriteScanInput"));
    _parse = BatteryWriteLayout::button("batteryWriteParse", "filled");
    _parse->setParent(inputRow);
    _row = new QGridLayout(inputRow);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(10);
    _autoWrite = new QCheckBox;
    _autoWrite->setObjectName(QStringLiteral("batteryWriteAutoWrite"));
    _autoWriteNote = new AppElidedLabel;
    _autoWriteNote->setTone(AppElidedLabel::Tone::secondary);
    _autoWriteNote->setMaxLines(2);
    // Enter submits an empty input as well, although the button is disabled then, so the receiver
    // has to expect empty text.
    connect(_scan, &QLineEdit::returnPressed, this, &BatteryWriteScanCard::submitted);
    // The card just passes this on. The parse button follows the text when the owner answers with
    // setState.
    connect(_scan, &QLineEdit::textChanged, this, &BatteryWriteScanCard::textChanged);
    connect(_parse, &QPushButton::clicked, this, &BatteryWriteScanCard::submitted);
    // clicked comes from the user and not from setChecked, so the value applied in setState does
    // not return as a user's choice.
    connect(_autoWrite, &QCheckBox::clicked, this, &BatteryWriteScanCard::autoWriteClicked);
    setChild(BatteryWriteLayout::column({_header, inputRow, _autoWrite, _autoWriteNote}, 10));
}

void BatteryWriteScanCard::applyLayoutClass(ResponsiveLayout layout)
{
    // Both are taken out first because the button's cell differs by class: below the input on
    // mobile, beside it otherwise.
    _row->removeWidget(_scan);
    _row->removeWidget(_parse);
    _row->setColumnStretch(0, 1);
    _row->addWidget(_scan, 0, 0);
    if (layout == ResponsiveLayout::mobile)
        _row->addWidget(_parse, 1, 0);
    else
        _row->addWidget(_parse, 0, 1);
}

void BatteryWriteScanCard::setState(bool busy, bool autoWrite)
{
    // Disabling an input that has the keyboard focus takes the focus away, and enabling it again
    // does not bring it back.
    _scan->setEnabled(!busy);
    _parse->setEnabled(!busy && !_scan->text().isEmpty());
    _autoWrite->setEnabled(!busy);
    if (_autoWrite->isChecked() != autoWrite)
        _autoWrite->setChecked(autoWrite);
}

void BatteryWriteScanCard::applyTexts(const AppLocalizations& l10n)
{
    _header->setTitle(l10n.pick("Scan Input", "扫码输入"));
    _scan->setPlaceholderText(l10n.pick("Scan a code or paste its content, then press Enter", "请扫描条码或粘贴内容，回车后解析"));
    // The narrowest window cuts the hint with an ellipsis; the tooltip has it whole.
    _scan->setToolTip(_scan->placeholderText());
    _parse->setText(l10n.pick("Parse", "解析"));
    _autoWrite->setText(l10n.pick("Write automatically after a successful parse", "解析成功后自动写入"));
    _autoWriteNote->setText(l10n.pick("After the write is verified, the scan field receives focus again automatically.",
                                      "写入完成并回读一致后，扫码框会自动重新获得焦点。"));
}
