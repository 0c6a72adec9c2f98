#pragma once
// The column headings of the log table, placed over the columns the rows paint
// (LogRecordDelegate::tableColumns) so that they line up at every width.
#include <QList>
#include <QWidget>

class AppElidedLabel;

class LogHeadingRow : public QWidget {
    Q_OBJECT
public:
    explicit LogHeadingRow(QWidget* parent = nullptr);

    void setTexts(const QList<QString>& texts);
    QList<QString> texts() const;
    // The width of the rows below: the list's, less its scroll bar.
    void setRowWidth(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QList<AppElidedLabel*> _labels;
    int _rowWidth = -1;
};
