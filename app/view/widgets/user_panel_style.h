#pragma once
// The look shared by the user panel's cards: the card surface, tone buttons, the progress
// ring that stands in for a button's text, and the plain-text labels.
#include <QString>

#include "view/app_theme_context.h"
#include "view/widgets/app_surface.h"

class AppSpinner;
class QColor;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace UserPanelStyle {
// Every card of the panel: 18 of inner spacing, corner radius 20.
inline const AppSurface::Options kCard{.padding = QMargins(18, 18, 18, 18), .cornerRadius = 20};

AppSurface* card(QWidget* body, const QString& objectName);
// A button in a tone colour: filled or outlined.
void tone(QPushButton* button, const QColor& color, bool filled);
// A button whose text gives way to a progress ring while work runs; the ring starts hidden.
AppSpinner* ringIn(QPushButton* button, int size, const AppColorSpec& color);
QVBoxLayout* column(QWidget* body, int spacing = 12);
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& objectName = {});
QLabel* selectableLabel(QWidget* parent, const QString& objectName);
// Secondary text in the muted colour.
QLabel* captionLabel(const QString& text, QWidget* parent);
} // namespace UserPanelStyle
