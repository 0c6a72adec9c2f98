#include "view/widgets/app_loading_state.h"

#include <QVBoxLayout>

#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_spinner.h"

AppLoadingState::AppLoadingState(std::optional<QString> caption, int bottomSpace, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("appLoadingState"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    auto* block = new QWidget(this);
    block->setMaximumWidth(kMaxWidth);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    _spinner = new AppSpinner(30, AppColorToken::accent, block);
    column->addWidget(_spinner, 0, Qt::AlignHCenter);
    if (caption) {
        _caption = new AppElidedLabel(*caption, block);
        _caption->setObjectName(QStringLiteral("appLoadingCaption"));
        _caption->setMaxLines(2);
        _caption->setTone(AppElidedLabel::Tone::secondary);
        _caption->setTextAlignment(Qt::AlignHCenter);
        column->addWidget(_caption);
    }
    outer->addWidget(block, 0, Qt::AlignHCenter);
    outer->addSpacing(bottomSpace);
    outer->addStretch(1);
}
