#pragma once
// A push button whose label may shorten with an ellipsis where its place is narrower than
// the label: the whole label stays its text, its accessible name and its tooltip. Its
// minimum width is its frame, its icon and the ellipsis, so that a row of them shares the
// width it has instead of widening it.
#include <QPushButton>

class AppElidedButton : public QPushButton {
    Q_OBJECT
public:
    explicit AppElidedButton(QWidget* parent = nullptr);

    // Sets the label (use it in place of setText): the tooltip follows.
    void setLabel(const QString& label);
    // The label as drawn at the button's width now.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    int textRoom() const;
    void followTip();
};
