#pragma once
// Lays its items out in rows that wrap when the width runs out; each row aligned to the
// left (chips, status summaries) or to the right (the action row of dialogs). Items of one
// row share its height and are centred in it; an item wider than the room is narrowed.
#include <QLayout>
#include <QList>

class AppWrapLayout : public QLayout {
public:
    explicit AppWrapLayout(QWidget* parent = nullptr, int horizontalGap = 8, int verticalGap = 8,
                           Qt::Alignment rowAlignment = Qt::AlignLeft);
    ~AppWrapLayout() override;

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
    // Places the items (when apply is set) and gives the height they take, margins included.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> _items;
    int _hGap;
    int _vGap;
    Qt::Alignment _rowAlignment;
};
