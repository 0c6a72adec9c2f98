#pragma once
// A layer over a whole window that takes all pointer and keyboard input, so nothing
// underneath can be used while it is shown: the host of dialogs and of the global progress
// overlay. Layers marked stay-on-top (the progress overlay) remain above later ones.
#include <functional>

#include <QPointer>
#include <QWidget>

class AppModalLayer : public QWidget {
    Q_OBJECT
public:
    // Placement of the content inside the layer's rectangle.
    using Placer = std::function<QRect(const QSize& layer)>;

    AppModalLayer(QWidget* window, qreal scrimOpacity, bool stayOnTop = false);
    ~AppModalLayer() override;

    // The content (reparented into the layer) and how it is placed.
    void setContent(QWidget* content, Placer placer);
    QWidget* content() const { return _content; }
    // Shows the layer above the window's other children and moves the focus into it.
    void open();
    // Hides the layer and gives the focus back to where it was.
    void dismiss();
    bool stayOnTop() const { return _stayOnTop; }
    // True while the layer is being destroyed (its content goes first).
    bool isDestroying() const { return _destroying; }
    void relayout();

Q_SIGNALS:
    void barrierTapped();
    void escapePressed();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QWidget* _window;
    qreal _scrimOpacity;
    bool _stayOnTop;
    QPointer<QWidget> _content;
    Placer _placer;
    QPointer<QWidget> _previousFocus;
    bool _destroying = false;
};
