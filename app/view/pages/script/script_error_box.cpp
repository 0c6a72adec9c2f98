#include "view/pages/script/script_error_box.h"

#include <QPainter>
#include <QVBoxLayout>

#include "view/app_theme_context.h"
#include "view/widgets/app_elided_label.h"

namespace {
// The error container of the theme: a pale fill of the danger colour with its border.
QColor containerFill(const AppThemeData& theme)
{
    QColor fill = theme.colors.danger;
    fill.setAlphaF(theme.isDark() ? 0.22 : 0.10);
    return fill;
}
} // namespace

ScriptErrorBox::ScriptErrorBox(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pack-error"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    _label = new AppElidedLabel(QString(), this);
    _label->setObjectName(QStringLiteral("pack-error-text"));
    _label->setMaxLines(4);
    _label->setColor(AppColorToken::danger);
    layout->addWidget(_label);
}

void ScriptErrorBox::setText(const QString& text)
{
    _label->setText(text);
    setAccessibleName(text);
}

QString ScriptErrorBox::text() const { return _label->text(); }

void ScriptErrorBox::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = AppThemeContext::theme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor border = theme.colors.danger;
    border.setAlphaF(0.45);
    p.setPen(QPen(border, 1));
    p.setBrush(containerFill(theme));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}
