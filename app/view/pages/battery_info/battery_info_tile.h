#pragma once
// One label and value of the battery information page. Wide form (mobile): a short bar in
// the section colour, the label and the value right-aligned, both up to two lines. Grid
// form: the label (up to two lines) above the value (one line), both cut with an ellipsis.
#include <QWidget>

#include "view/app_theme_context.h"

class AppElidedLabel;
class QBoxLayout;
class QGridLayout;

class BatteryInfoTile : public QWidget {
    Q_OBJECT
public:
    enum class Form { wide, grid };

    explicit BatteryInfoTile(const AppColorSpec& accent, QWidget* parent = nullptr);

    void setContent(const QString& label, const QString& value);
    void setForm(Form form, int gridHeight);
    Form form() const { return _form; }
    QString label() const;
    QString value() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppColorSpec _accent;
    Form _form = Form::grid;
    QWidget* _bar;
    AppElidedLabel* _label;
    AppElidedLabel* _value;
    QGridLayout* _layout;
};
