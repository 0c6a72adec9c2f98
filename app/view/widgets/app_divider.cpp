#include "view/widgets/app_divider.h"

#include <QPainter>

#include "view/app_theme_context.h"

AppDivider::AppDivider(QWidget* parent, Qt::Orientation orientation) : QWidget(parent)
{
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void AppDivider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), AppThemeContext::theme(this).divider);
}
