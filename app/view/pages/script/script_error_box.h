#pragma once
// The Scripts page's error box: the text for a failure's code over the code and its
// message, at most four lines, in the theme's error colours.
#include <QWidget>

class AppElidedLabel;

class ScriptErrorBox : public QWidget {
    Q_OBJECT
public:
    explicit ScriptErrorBox(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    AppElidedLabel* label() const { return _label; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppElidedLabel* _label;
};
