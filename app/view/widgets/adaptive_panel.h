#pragma once
// The frame of the main view's two panels: a bottom sheet on narrow windows (92 % of the
// height; tapping above it or dragging it down closes it), a dialog 760 wide and 86 % of
// the height elsewhere (tapping outside closes it). A header with a tinted badge, the
// title and a close button, a divider, then the content with its own snack-bar area.
#include <optional>

#include <QIcon>
#include <QWidget>
#include <qcoro/qcorotask.h>

class AppElidedLabel;
class QToolButton;

class AdaptivePanel : public QWidget {
    Q_OBJECT
public:
    AdaptivePanel(const QString& title, const QIcon& icon, QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return _content; }
    QWidget* contentArea() const { return _contentArea; }
    QToolButton* closeButton() const { return _close; }
    AppElidedLabel* titleLabel() const { return _title; }
    bool isSheet() const { return _sheet; }
    void setSheet(bool sheet) { _sheet = sheet; }
    // Closes the panel (its layer goes with it).
    void close();

    // Where the panel goes inside a window area of this size.
    static QRect placement(const QSize& area, bool sheet);

    static constexpr int kDialogWidth = 760;
    static constexpr int kEdge = 24;

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* _content;
    QWidget* _contentArea;
    AppElidedLabel* _title;
    QToolButton* _close;
    bool _sheet = false;
    bool _closed = false;
    std::optional<int> _dragStartY;
};

// Shows the panel over the context's window and completes when it is closed.
QCoro::Task<void> showAdaptivePanel(QWidget* context, const QString& title, const QIcon& icon, QWidget* content);
