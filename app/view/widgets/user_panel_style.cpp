/*
 * Stateless builders for the panel's widgets: they create or restyle Qt objects for a given
 * parent, body or button and keep nothing themselves. The two specialised labels start from the
 * plain one, so they share its wrapping and plain-text rule. Theme colours are read at the moment
 * of the call and stored in a style sheet or palette, so a later theme change needs the call made
 * again.
 */
#include "view/widgets/user_panel_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "view/app_theme.h"
#include "view/color_contrast.h"
#include "view/widgets/app_spinner.h"

namespace UserPanelStyle {

AppSurface* card(QWidget* body, const QString& objectName)
{
    auto* surface = new AppSurface(body, kCard);
    surface->setObjectName(objectName);
    return surface;
}

void tone(QPushButton* button, const QColor& color, bool filled)
{
    // The label in whichever colour keeps 4.5:1 on the fill, or on the panel for an outline.
    if (filled) {
        button->setProperty("appButton", QStringLiteral("filled"));
        // Both variants come out equally high: 9 of padding here equals 8 plus the 1-wide border
        // of the outline. %2 is the tone at alpha 110 of 255, written as #AARRGGBB, so a disabled
        // button shows it at about 43%.
        button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %3; border: none; "
                                             "border-radius: 10px; padding: 9px 16px; font-weight: 600; }"
                                             "QPushButton:disabled { background-color: %2; }")
                                  .arg(color.name(), QColor(color.red(), color.green(), color.blue(), 110).name(QColor::HexArgb),
                                       ColorContrast::readableTextOn(color).name()));
    } else {
        const QColor label = ColorContrast::readableAsTextOn(color, {AppTheme::current().colors.panel});
        button->setProperty("appButton", QStringLiteral("outlined"));
        button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %3; border: 1px solid %1; "
                                             "border-radius: 10px; padding: 8px 16px; font-weight: 600; }"
                                             "QPushButton:disabled { color: %2; border-color: %2; }")
                                  .arg(color.name(), QColor(color.red(), color.green(), color.blue(), 110).name(QColor::HexArgb),
                                       label.name()));
    }
}

AppSpinner* ringIn(QPushButton* button, int size, const AppColorSpec& color)
{
    auto* ring = new AppSpinner(size, color, button);
    // The button must have its object name by now, because the ring's is built from it:
    // loginButton gives loginButtonProgress.
    ring->setObjectName(button->objectName() + QStringLiteral("Progress"));
    // A widget holds one layout, so this works once per button.
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ring, 0, Qt::AlignCenter);
    ring->hide();
    return ring;
}

QVBoxLayout* column(QWidget* body, int spacing)
{
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QLabel* plainLabel(const QString& text, QWidget* parent, const QString& objectName)
{
    auto* label = new QLabel(text, parent);
    // Without this, QLabel guesses the format and renders text that looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

QLabel* selectableLabel(QWidget* parent, const QString& objectName)
{
    QLabel* label = plainLabel(QString(), parent, objectName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* captionLabel(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, AppTheme::current().colors.muted);
    label->setPalette(palette);
    return label;
}

} // namespace UserPanelStyle
