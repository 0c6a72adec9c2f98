#pragma once
// One device command of the control screen: an icon badge in the card's accent, the
// title, the command's inputs (if any) to the left of its "Confirm" button. Where the card
// is too narrow for that, the inputs take their own row above the button rather than
// shrinking until their hints no longer show.
#include <functional>

#include <QList>
#include <QWidget>

#include "view/app_theme_context.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class CtrlCommandCard : public QWidget {
    Q_OBJECT
public:
    // The height of a card whose content fits in it; one with its inputs on a row of their
    // own, or a title or note on more lines, grows to what it shows.
    static constexpr int kHeight = 176;

    CtrlCommandCard(const QString& key, const QIcon& icon, AppColorToken accent, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // Inputs go left of the button; without any the button sits at the lower right.
    void setInputs(const QList<QWidget*>& inputs);
    // A note above the button (the last calibrated time); hidden when empty.
    void setNote(const QString& note);
    QPushButton* button() const { return _button; }
    QLabel* titleLabel() const { return _title; }
    QLabel* noteLabel() const { return _note; }
    AppColorToken accent() const { return _accent; }

    // Whether the inputs have a row of their own above the button.
    bool inputsStacked() const { return _stacked; }
    // Places the inputs for the card's width and their hints (after a hint changed).
    void fitInputs();

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyAccent();
    // The width the inputs need beside the button: each shows its hint whole.
    int inputsWidth() const;

    AppColorToken _accent;
    QLabel* _title;
    QLabel* _note;
    QWidget* _inputs;
    QPushButton* _button;
    QVBoxLayout* _column;
    QHBoxLayout* _bottom;
    bool _stacked = false;
};
