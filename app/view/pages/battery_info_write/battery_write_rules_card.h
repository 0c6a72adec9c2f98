#pragma once
// The battery information write page's scan parsing rules: one rule input per field,
// folded away until the user opens the card, and the button that clears them all.
#include <map>

#include "model/bms_model/task/battery_info_write_field.h"
#include "view/responsive.h"
#include "view/widgets/app_surface.h"

class AppElidedLabel;
class AppLocalizations;
class AppSectionHeader;
class QAbstractButton;
class QGridLayout;
class QLineEdit;
class QPushButton;

class BatteryWriteRulesCard : public AppSurface {
    Q_OBJECT
public:
    explicit BatteryWriteRulesCard(QWidget* parent = nullptr);

    QAbstractButton* toggle() const { return _toggle; }
    QWidget* body() const { return _body; }
    QPushButton* clearButton() const { return _clear; }
    QLineEdit* input(BatteryInfoWriteField field) const { return _rules.at(field).input; }

    void applyLayoutClass(ResponsiveLayout layout);
    // The model's rule; the input keeps its cursor when its text is the same.
    void setRule(BatteryInfoWriteField field, const QString& text);
    void setBusy(bool busy);
    void applyTexts(const AppLocalizations& l10n);

Q_SIGNALS:
    void ruleEdited(BatteryInfoWriteField field, const QString& text);
    void clearRequested();

private:
    struct Rule {
        QLineEdit* input = nullptr;
        QWidget* cell = nullptr;
    };
    AppSectionHeader* _header;
    AppElidedLabel* _subtitle;
    QAbstractButton* _toggle;
    QWidget* _body;
    QPushButton* _clear;
    QGridLayout* _grid;
    std::map<BatteryInfoWriteField, Rule> _rules;
};
