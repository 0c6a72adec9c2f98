#pragma once
// The header's connection button: the device panel model's state (connected, connecting,
// idle) in its colour, with its text and a chevron; in the compact layout a connected
// device shows only the check mark. Pressing it opens the device panel.
#include <QAbstractButton>

class AppSpinner;
class MenuViewModel;

class HeaderConnectionButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class State { idle, connecting, connected };

    explicit HeaderConnectionButton(MenuViewModel& menu, QWidget* parent = nullptr);

    void setCompact(bool compact);
    bool compact() const { return _compact; }
    State state() const { return _state; }
    // Whether the text and chevron are drawn (all but compact-and-connected).
    bool showsText() const;
    // Re-reads the model.
    void refresh();

    static State stateOf(const MenuViewModel& menu);
    static QString textOf(State state);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    MenuViewModel& _menu;
    AppSpinner* _spinner;
    State _state = State::idle;
    bool _compact = false;
    bool _hover = false;
};
