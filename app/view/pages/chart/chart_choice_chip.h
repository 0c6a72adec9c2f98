#pragma once
// A choice chip of the chart toolbar: icon and label in a rounded outline; the chosen
// chip is tinted, its label bold in the accent colour.
#include <QAbstractButton>

class ChartChoiceChip : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChartChoiceChip(const QIcon& icon, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont labelFont() const;
};
