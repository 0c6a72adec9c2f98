/*
 * Turns the view model's state into a headline, an icon, one colour and, when there is progress, a
 * line of text with a bar. setState reads everything from the model on each call and keeps nothing
 * between calls, so it must be called again after a change of state, language or theme. The status
 * picks the text and colour first; the badge, the border and the bar then reuse that colour. The
 * progress part depends on the model having progress, not on the status.
 */
#include "view/pages/battery_info_write/battery_write_status_card.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/app_theme_context.h"
#include "view/pages/battery_info_write/battery_info_write_texts.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icon_badge.h"
#include "view/widgets/app_icons.h"
#include "view/widgets/app_progress_bar.h"
#include "view_model/battery_info_write_view_model.h"

BatteryWriteStatusCard::BatteryWriteStatusCard(QWidget* parent) : AppSurface(nullptr, parent)
{
    setObjectName(QStringLiteral("batteryWriteStatusCard"));
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    _badge = new AppIconBadge({.icon = AppIcons::icon(AppGlyph::info), .color = AppColorToken::muted, .size = 36,
                               .iconSize = 20, .cornerRadius = 11});
    row->addWidget(_badge, 0, Qt::AlignVCenter);
    _text = new AppElidedLabel;
    _text->setObjectName(QStringLiteral("batteryWriteStatusText"));
    _text->setBold(true);
    _text->setMaxLines(3);
    row->addWidget(_text, 1, Qt::AlignVCenter);
    layout->addLayout(row);
    _progressText = new AppElidedLabel;
    _progressText->setObjectName(QStringLiteral("batteryWriteProgressText"));
    _progressText->setTone(AppElidedLabel::Tone::secondary);
    // Both progress widgets start hidden, since there is nothing to show before setState finds
    // progress in the model.
    _progressText->hide();
    layout->addWidget(_progressText);
    _progressBar = new AppProgressBar(0.0, AppColorToken::warning, 6);
    _progressBar->setObjectName(QStringLiteral("batteryWriteProgressBar"));
    _progressBar->hide();
    layout->addWidget(_progressBar);
    setChild(content);
}

void BatteryWriteStatusCard::setState(const BatteryInfoWriteViewModel& model, const AppLocalizations& l10n)
{
    QString text;
    AppColorSpec color;
    QIcon icon = AppIcons::icon(AppGlyph::info);
    // Each case sets the text and the colour; the icon stays the info glyph unless the case
    // replaces it. There is no default, so a new status needs its own case or it shows an empty
    // headline.
    switch (model.status()) {
    case BatteryInfoWriteStatus::idle:
        text = l10n.pick("Waiting for a scan or manual input", "等待扫码或手动输入");
        // The idle colour is read from the theme in force now, unlike the tokens of the other
        // cases.
        color = AppThemeContext::theme(this).secondaryText;
        break;
    case BatteryInfoWriteStatus::parsing:
        text = l10n.pick("Parse", "解析");
        color = AppColorToken::info;
        break;
    case BatteryInfoWriteStatus::ready:
        text = l10n.pick("Data is ready", "数据已就绪");
        color = AppColorToken::info;
        break;
    case BatteryInfoWriteStatus::queued:
        text = l10n.pick("Wait", "等待");
        color = AppColorToken::warning;
        break;
    case BatteryInfoWriteStatus::writing:
        text = l10n.pick("Writing battery information", "正在写入电池信息");
        color = AppColorToken::warning;
        break;
    case BatteryInfoWriteStatus::verifying:
        text = l10n.pick("Reading back and verifying", "正在回读校验");
        color = AppColorToken::warning;
        break;
    case BatteryInfoWriteStatus::succeeded:
        text = l10n.pick("Battery information was written and verified", "电池信息写入并校验成功");
        color = AppColorToken::success;
        icon = AppIcons::icon(AppGlyph::checkCircle);
        break;
    case BatteryInfoWriteStatus::failed:
        text = BatteryInfoWriteTexts::failureText(model.failureCode(), model.failureMessage(), l10n);
        // Which rule failed, and why, below the headline (each field also shows its own).
        if (model.failureCode() == QLatin1String("batteryInfo.scan.parse") && !model.errors().empty()) {
            // Just the first entry of the errors is named, which keeps the headline within its
            // three lines in the usual case. A failure without a code compares unequal to the
            // parse code and does not get here.
            const auto& [field, error] = *model.errors().begin();
            // Both values go into one arg call, which replaces the markers in a single pass, so a
            // percent marker inside the error text stays as it is.
            text += QLatin1Char('\n') +
                l10n.pick("Rule of %1: %2", "%1 的规则：%2").arg(BatteryInfoWriteTexts::fieldLabel(field, l10n), error);
        }
        color = AppColorToken::danger;
        icon = AppIcons::icon(AppGlyph::errorCircle);
        break;
    }
    _text->setText(text);
    _text->setColor(color);
    _badge->setIcon(icon);
    _badge->setColor(color);
    _badge->setSpinning(model.isBusy());
    // The border needs a real colour to make it translucent, so the spec is resolved here and the
    // 0.38 opacity is applied to the result.
    QColor border = color.resolve(AppThemeContext::theme(this).secondaryText);
    border.setAlphaF(0.38);
    setBorderColor(border);

    const std::optional<BatteryInfoWriteProgress>& progress = model.progress();
    // Without progress both widgets are hidden and keep their old content, which is replaced
    // before they show again.
    _progressText->setVisible(progress.has_value());
    _progressBar->setVisible(progress.has_value());
    if (progress) {
        const bool verifying = progress->phase == BatteryInfoWritePhase::verifying;
        const QString phase = verifying ? l10n.pick("Reading back and verifying", "正在回读校验")
                                        : l10n.pick("Writing battery information", "正在写入电池信息");
        // The index counts from 1, so the third of six fields reads 3/6.
        const QString counts = QStringLiteral("%1/%2").arg(progress->index).arg(progress->total);
        const QString field = BatteryInfoWriteTexts::fieldLabel(progress->field, l10n);
        // Chinese text takes full-width punctuation without spaces, so the two forms differ in
        // more than the words.
        _progressText->setText(l10n.isChinese()
                                   ? phase + QStringLiteral("：") + field + QStringLiteral("（") + counts +
                                       QStringLiteral("）")
                                   : phase + QStringLiteral(": ") + field + QStringLiteral(" (") + counts +
                                       QStringLiteral(")"));
        // Fields before the current one count in full and the current one counts half once it is
        // being verified. With index 2 of 4, writing gives 1/4 = 0.25 and verifying gives 1.5/4 =
        // 0.375; the last field verifying gives 0.875, so the bar is not full while a field is in
        // progress. A total of 0 gives 0 instead of a division by zero.
        const double fraction =
            progress->total > 0 ? ((progress->index - 1) + (verifying ? 0.5 : 0.0)) / double(progress->total) : 0.0;
        // The clamp covers an index outside 1 to total, such as 0, which would give a negative
        // fraction.
        _progressBar->setFraction(std::clamp(fraction, 0.0, 1.0));
        _progressBar->setColor(color);
    }
}
