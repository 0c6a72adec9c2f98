#pragma once
// A hairline in the theme's divider colour.
#include <QWidget>

class AppDivider : public QWidget {
    Q_OBJECT
public:
    explicit AppDivider(QWidget* parent = nullptr, Qt::Orientation orientation = Qt::Horizontal);

protected:
    void paintEvent(QPaintEvent* event) override;
};
