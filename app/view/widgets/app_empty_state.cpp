#include "view/widgets/app_empty_state.h"

#include <QAbstractButton>
#include <QVBoxLayout>

#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icon_badge.h"

AppEmptyState::AppEmptyState(Options options, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("appEmptyState"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* block = new QWidget(this);
    block->setMaximumWidth(kMaxWidth);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    _badge = new AppIconBadge({.icon = options.icon, .color = AppColorToken::accent, .size = 52, .iconSize = 26,
                               .cornerRadius = 16, .backgroundOpacity = {}, .spinning = options.busy},
                              block);
    column->addWidget(_badge, 0, Qt::AlignHCenter);
    if (options.title) {
        _title = new AppElidedLabel(*options.title, block);
        _title->setObjectName(QStringLiteral("appEmptyStateTitle"));
        _title->setMaxLines(2);
        _title->setBold(true);
        _title->setPointSizeDelta(1);
        _title->setTextAlignment(Qt::AlignHCenter);
        column->addWidget(_title);
    }
    _message = new AppElidedLabel(options.message, block);
    _message->setObjectName(QStringLiteral("appEmptyStateMessage"));
    _message->setMaxLines(6);
    _message->setTone(AppElidedLabel::Tone::secondary);
    _message->setTextAlignment(Qt::AlignHCenter);
    column->addWidget(_message);
    if (options.action) {
        options.action->setParent(block);
        column->addSpacing(4);
        column->addWidget(options.action, 0, Qt::AlignHCenter);
    }
    outer->addStretch(1);
    outer->addWidget(block, 100, Qt::AlignVCenter);
    outer->addStretch(1);
}

void AppEmptyState::setBusy(bool busy) { _badge->setSpinning(busy); }
