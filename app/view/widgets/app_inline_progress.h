#pragma once
// A tinted box with a small spinner and a caption above an indeterminate bar.
#include <QWidget>

class AppElidedLabel;

class AppInlineProgress : public QWidget {
    Q_OBJECT
public:
    explicit AppInlineProgress(const QString& caption, QWidget* parent = nullptr);

    AppElidedLabel* captionLabel() const { return _caption; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppElidedLabel* _caption;
    QWidget* _box;
};
