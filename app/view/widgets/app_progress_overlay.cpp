/*
 * Shows one Progress value as a card with a badge, a caption, a percentage pill and a bar. The
 * constructor builds the children once and hands over to setProgress, which later updates use as
 * well. The readers caption() and shownPercent() ask the children what they hold, not the stored
 * copy.
 */
#include "view/widgets/app_progress_overlay.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "view/app_theme_context.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icon_badge.h"
#include "view/widgets/app_pill.h"
#include "view/widgets/app_progress_bar.h"

AppProgressOverlay::AppProgressOverlay(const Progress& progress, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("appProgressOverlay"));
    setAccessibleDescription(QString());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 22);
    column->setSpacing(14);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    _badge = new AppIconBadge({.icon = {}, .color = AppColorToken::accent, .size = 44, .iconSize = 24,
                               .cornerRadius = 14, .backgroundOpacity = {}, .spinning = true},
                              this);
    _caption = new AppElidedLabel(QString(), this);
    _caption->setObjectName(QStringLiteral("appProgressCaption"));
    _caption->setMaxLines(2);
    _caption->setBold(true);
    _caption->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _percent = new AppPill(QString(), AppColorToken::accent, 0.12, this);
    _percent->setObjectName(QStringLiteral("appProgressPercent"));
    row->addWidget(_badge, 0, Qt::AlignVCenter);
    row->addWidget(_caption, 1);
    row->addWidget(_percent, 0, Qt::AlignVCenter);
    column->addLayout(row);
    _bar = new AppProgressBar(std::nullopt, AppColorToken::accent, 8, this);
    _bar->setObjectName(QStringLiteral("appProgressBar"));
    column->addWidget(_bar);
    // Comes last because it writes to the caption, the pill and the bar, which must exist by then.
    setProgress(progress);
}

void AppProgressOverlay::setProgress(const Progress& progress)
{
    _progress = progress;
    _caption->setText(progress.caption);
    // One optional steers both: without a percentage the pill hides and the bar gets no fraction,
    // which makes it indeterminate.
    const auto percent = progress.percentText();
    _percent->setVisible(percent.has_value());
    _percent->setText(percent.value_or(QString()));
    if (percent)
        _bar->setFraction(progress.clampedFraction());
    else
        _bar->setFraction(std::nullopt);
    // A live region: the caption is its label, the percentage its value.
    setAccessibleName(progress.caption);
    setAccessibleDescription(percent.value_or(QString()));
    updateGeometry();
}

QString AppProgressOverlay::caption() const { return _caption->text(); }

std::optional<QString> AppProgressOverlay::shownPercent() const
{
    // isHidden looks at the pill's own flag, so the answer holds even before the overlay is on
    // screen, when isVisible would be false.
    if (_percent->isHidden())
        return std::nullopt;
    return _percent->text();
}

void AppProgressOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppThemeContext::theme(this);
    p.setPen(QPen(theme.divider, 1));
    p.setBrush(theme.colors.panel);
    // The half-pixel inset keeps the 1 wide outline, centred on the path, inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
}
