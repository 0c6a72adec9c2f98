#pragma once
// The battery information write page's values to write: an input per field the connected
// device takes, each with its error below it, and "Write and Verify". What the user types
// is cut to the field's byte limit and to the characters a BMS field holds.
#include <map>
#include <optional>

#include <QList>

#include "model/bms_model/task/battery_info_write_field.h"
#include "view/responsive.h"
#include "view/widgets/app_surface.h"

class AppElidedLabel;
class AppLocalizations;
class AppSectionHeader;
class QGridLayout;
class QLineEdit;
class QPushButton;

class BatteryWriteValuesCard : public AppSurface {
    Q_OBJECT
public:
    explicit BatteryWriteValuesCard(QWidget* parent = nullptr);

    // What the inputs let through as the user types: cut to the limit, then only
    // A-Z, a-z, 0-9, ".", "_", ":", "/" and "-".
    static QString restrictTyped(const QString& text, int limit);

    QLineEdit* input(BatteryInfoWriteField field) const { return _values.at(field).input; }
    AppElidedLabel* error(BatteryInfoWriteField field) const { return _values.at(field).error; }
    QPushButton* writeButton() const { return _write; }
    // The inputs shown, in their order.
    const QList<BatteryInfoWriteField>& shownFields() const { return _shown; }

    // The next setFields() lays the grid out anew in this class.
    void applyLayoutClass(ResponsiveLayout layout);
    // Shows the inputs of these fields, in the page's order.
    void setFields(const QList<BatteryInfoWriteField>& active);
    // The model's value; the input keeps its cursor when its text is the same.
    void setValue(BatteryInfoWriteField field, const QString& text);
    void setError(BatteryInfoWriteField field, const std::optional<QString>& error);
    void setState(bool busy, bool canWrite);
    void applyTexts(const AppLocalizations& l10n);

Q_SIGNALS:
    // The input's text after restrictTyped.
    void valueEdited(BatteryInfoWriteField field, const QString& text);
    void writeRequested();

private:
    struct Value {
        QLineEdit* input = nullptr;
        AppElidedLabel* error = nullptr;
        QWidget* cell = nullptr;
    };
    AppSectionHeader* _header;
    QGridLayout* _grid;
    QPushButton* _write;
    std::map<BatteryInfoWriteField, Value> _values;
    ResponsiveLayout _layout = ResponsiveLayout::desktop;
    QList<BatteryInfoWriteField> _shown;
};
