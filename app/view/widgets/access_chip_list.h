#pragma once
// A row of small chips that wraps onto further lines, left aligned: each chip an optional
// icon and a text on a faint tint of the accent colour with a light border of it.
#include <QIcon>
#include <QStringList>
#include <QWidget>

class AccessChipList : public QWidget {
    Q_OBJECT
public:
    explicit AccessChipList(QWidget* parent = nullptr);

    void setChips(const QStringList& texts, const QIcon& icon = {});
    QStringList texts() const { return _texts; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QList<QRect> arrange(int width) const;
    QSize chipSize(const QString& text) const;

    QStringList _texts;
    QIcon _icon;
};
