#pragma once
// Lays its items out in rows that wrap when they do not fit, aligned to the right (the
// action row of dialogs).
#include <QLayout>
#include <QList>

class AppWrapLayout : public QLayout {
public:
    explicit AppWrapLayout(QWidget* parent = nullptr, int spacing = 8);
    ~AppWrapLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(_items.size()); }
    QLayoutItem* itemAt(int index) const override { return _items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const QMargins m = contentsMargins();
        return arrange(QRect(0, 0, width - m.left() - m.right(), 0), false) + m.top() + m.bottom();
    }
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    int arrange(const QRect& rect, bool apply) const;
    QList<QLayoutItem*> _items;
    int _gap;
};
