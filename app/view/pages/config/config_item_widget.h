#pragma once
// The card that edits one configuration item in place: its title (with the range as the
// tool tip), its unit, and a number field, a drop-down list of its choices, or "Error" for
// an item the application cannot edit. Every edit sets the item's value and error flag
// and tells the model (onConfigEdited); the grid is not rebuilt for it.
#include <optional>

#include <QWidget>

class AppElidedLabel;
class AppPill;
class AppSurface;
class ConfigItem;
class ConfigViewModel;
class QComboBox;
class QLineEdit;

class ConfigItemWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxInputLength = 11;

    ConfigItemWidget(ConfigViewModel& model, int index, bool readOnly, QWidget* parent = nullptr);

    int index() const { return _index; }
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return _readOnly; }
    // After a change from outside (file, BMS read, cloud): shows the item's value again.
    void syncFromItem();

    QLineEdit* lineEdit() const { return _edit; }
    QComboBox* comboBox() const { return _combo; }
    AppElidedLabel* title() const { return _title; }
    bool showsError() const { return _showsError; }
    // Below a value out of its range: the range it must lie in (the placeholder is gone
    // once something is typed). Null for items without a range.
    AppElidedLabel* rangeHint() const { return _rangeHint; }

    // "0 – 100" for a line edit (the display bounds, not reordered); "" for other items.
    static QString rangeText(const ConfigItem& item);
    // The leading part that is an optional minus sign followed by digits.
    static QString acceptedInput(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    ConfigItem& item() const;
    void onTextEdited(const QString& text);
    void onChoice(int row);
    // Sets the value and error flag from the field's text.
    void takeText(const QString& text);
    void applyErrorLook();
    void applyTitle();

    ConfigViewModel& _model;
    int _index;
    bool _readOnly;
    bool _showsError = false;
    AppSurface* _card = nullptr;
    AppElidedLabel* _title = nullptr;
    AppPill* _unit = nullptr;
    QLineEdit* _edit = nullptr;
    QComboBox* _combo = nullptr;
    AppElidedLabel* _rangeHint = nullptr;
};
