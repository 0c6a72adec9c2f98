#include "view/widgets/app_input_decoration.h"

#include <QComboBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "view/app_theme_context.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icons.h"

QWidget* appInputDecoration(QWidget* field, const AppInputDecoration& decoration)
{
    const int height = decoration.dense ? 36 : 44;
    if (auto* edit = qobject_cast<QLineEdit*>(field)) {
        edit->setPlaceholderText(decoration.hint);
        edit->setProperty("appDense", decoration.dense);
        if (!decoration.icon.isNull()) {
            const QColor tint = AppThemeContext::theme(edit).secondaryText;
            edit->addAction(QIcon(AppIcons::tinted(decoration.icon, tint, 18, edit->devicePixelRatioF())),
                            QLineEdit::LeadingPosition);
        }
    } else if (auto* combo = qobject_cast<QComboBox*>(field)) {
        combo->setPlaceholderText(decoration.hint);
        combo->setMinimumHeight(height);
    }
    if (!decoration.label.isEmpty())
        field->setAccessibleName(decoration.label);
    if (decoration.label.isEmpty())
        return field;
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(decoration.dense ? 3 : 5);
    auto* label = new AppElidedLabel(decoration.label, box);
    label->setObjectName(QStringLiteral("appInputLabel"));
    label->setTone(AppElidedLabel::Tone::secondary);
    column->addWidget(label);
    column->addWidget(field);
    return box;
}
