#pragma once
// Lays its items out left to right in rows that wrap when the width runs out (the status
// summary and the chips of the status list).
#include <QLayout>
#include <QList>

class MonitorFlowLayout : public QLayout {
public:
    explicit MonitorFlowLayout(QWidget* parent = nullptr, int horizontalGap = 8, int verticalGap = 8);
    ~MonitorFlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(_items.size()); }
    QLayoutItem* itemAt(int index) const override { return _items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> _items;
    int _hGap;
    int _vGap;
};
