#pragma once
// One list of the access management page (users or templates) over its rows: a list view
// that shows only the rows in sight, with each row's buttons pressed by the mouse and the
// current row's actions by the keyboard: Enter or Space edits, Delete deletes where the row
// offers it, Copy copies the row's id text. A screen reader reads each row as one text.
#include <QListView>

#include "view/pages/access/access_row_list_model.h"

class AccessRowDelegate;

class AccessRowList : public QListView {
    Q_OBJECT
public:
    explicit AccessRowList(QWidget* parent = nullptr);

    AccessRowListModel& rows() const { return *_rows; }
    AccessRowDelegate& delegate() const { return *_delegate; }

    // The button's square in the viewport, empty when the row is not laid out.
    QRect buttonRect(int row, int button) const;
    // The row and button that hold the element key; false when none does.
    bool findButton(const QString& elementKey, int* row, int* button) const;
    // The button under a viewport point; false when none is.
    bool buttonAt(const QPoint& point, int* row, int* button) const;
    // The button under the mouse (-1, -1 when none), read by the delegate as it paints.
    int hoveredRow() const { return _hoveredRow; }
    int hoveredButton() const { return _hoveredButton; }

Q_SIGNALS:
    // An enabled action of the row of that key, by the mouse or the keyboard.
    void actionRequested(const QString& key, AccessRowAction action);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void hover(int row, int button);
    void request(int row, AccessRowAction action);

    AccessRowListModel* _rows = nullptr;
    AccessRowDelegate* _delegate = nullptr;
    int _hoveredRow = -1;
    int _hoveredButton = -1;
    int _pressedRow = -1;
    int _pressedButton = -1;
};
