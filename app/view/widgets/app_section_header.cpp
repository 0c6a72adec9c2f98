/*
 * Lays out a badge, a title and an optional trailing widget in one row without outer margins; the
 * options are read once, in the constructor, and afterwards setTitle changes only the text.
 */
#include "view/widgets/app_section_header.h"

#include <QHBoxLayout>

#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icon_badge.h"

AppSectionHeader::AppSectionHeader(Options options, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    _badge = new AppIconBadge({.icon = options.icon, .color = options.accent, .size = options.badgeSize,
                               .iconSize = options.iconSize, .cornerRadius = 12, .backgroundOpacity = {}},
                              this);
    row->addWidget(_badge, 0, Qt::AlignVCenter);
    _title = new AppElidedLabel(options.title, this);
    _title->setObjectName(QStringLiteral("appSectionTitle"));
    _title->setBold(true);
    _title->setPointSizeDelta(1);
    _title->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _title->setWholeTextTip();
    row->addWidget(_title, 1, Qt::AlignVCenter);
    if (options.trailing) {
        // The header becomes the parent and so deletes the trailing widget with itself. The
        // title's stretch of 1 takes the spare width and pushes this widget to the far end.
        options.trailing->setParent(this);
        row->addWidget(options.trailing, 0, Qt::AlignVCenter);
    }
}

void AppSectionHeader::setTitle(const QString& title) { _title->setText(title); }
