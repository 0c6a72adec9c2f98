#include "view/widgets/app_inline_progress.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "view/app_theme_context.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_progress_bar.h"
#include "view/widgets/app_spinner.h"

AppInlineProgress::AppInlineProgress(const QString& caption, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("appInlineProgress"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    _box = new QWidget(this);
    auto* row = new QHBoxLayout(_box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(new AppSpinner(16, AppColorToken::accent, _box), 0, Qt::AlignVCenter);
    _caption = new AppElidedLabel(caption, _box);
    _caption->setMaxLines(2);
    _caption->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(_caption, 1);
    column->addWidget(_box);
    column->addWidget(new AppProgressBar(std::nullopt, AppColorToken::accent, 6, this));
}

void AppInlineProgress::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppThemeContext::theme(this);
    QColor tint = theme.colors.accent;
    tint.setAlphaF(theme.isDark() ? 0.16 : 0.08);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(QRectF(_box->geometry()), 12, 12);
}
