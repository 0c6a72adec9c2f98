#include "view/widgets/app_modal_layer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

AppModalLayer::AppModalLayer(QWidget* window, qreal scrimOpacity, bool stayOnTop)
    : QWidget(window), _window(window), _scrimOpacity(scrimOpacity), _stayOnTop(stayOnTop)
{
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true); // hover effects underneath stay quiet
    hide();
    window->installEventFilter(this);
    setGeometry(window->rect());
}

AppModalLayer::~AppModalLayer()
{
    _destroying = true;
    // The content goes while the layer is whole, so its watchers can still ask about it.
    delete _content.data();
    if (_previousFocus && isVisible())
        _previousFocus->setFocus(Qt::OtherFocusReason);
}

void AppModalLayer::setContent(QWidget* content, Placer placer)
{
    _content = content;
    _placer = std::move(placer);
    content->setParent(this);
    content->show();
    // Content deleted by its owner takes its layer along.
    connect(content, &QObject::destroyed, this, [this] {
        if (!_destroying) {
            dismiss();
            deleteLater();
        }
    });
    relayout();
}

void AppModalLayer::relayout()
{
    setGeometry(_window->rect());
    if (_content && _placer)
        _content->setGeometry(_placer(size()));
}

void AppModalLayer::open()
{
    if (!isVisible())
        _previousFocus = QApplication::focusWidget();
    relayout();
    show();
    raise();
    // Keep stay-on-top layers (the progress overlay) above every later layer.
    if (!_stayOnTop)
        for (auto* sibling : _window->findChildren<AppModalLayer*>(QString(), Qt::FindDirectChildrenOnly))
            if (sibling != this && sibling->stayOnTop() && sibling->isVisible())
                sibling->raise();
    QWidget* target = this;
    if (_content) {
        for (QWidget* w = _content->nextInFocusChain(); w && w != _content; w = w->nextInFocusChain()) {
            if (_content->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible()) {
                target = w;
                break;
            }
        }
    }
    target->setFocus(Qt::PopupFocusReason);
}

void AppModalLayer::dismiss()
{
    hide();
    if (_previousFocus)
        _previousFocus->setFocus(Qt::OtherFocusReason);
}

bool AppModalLayer::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Claim every key so no shortcut of the window underneath fires.
        event->accept();
        return true;
    case QEvent::Wheel:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

bool AppModalLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _window && event->type() == QEvent::Resize)
        relayout();
    return QWidget::eventFilter(watched, event);
}

void AppModalLayer::paintEvent(QPaintEvent*)
{
    if (_scrimOpacity <= 0)
        return;
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, qRound(255 * _scrimOpacity)));
}

void AppModalLayer::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (!_content || !_content->geometry().contains(event->position().toPoint()))
        Q_EMIT barrierTapped();
}

void AppModalLayer::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    if (event->key() == Qt::Key_Escape)
        Q_EMIT escapePressed();
}

bool AppModalLayer::focusNextPrevChild(bool next)
{
    // Tab cycles inside the layer only.
    QWidget* current = QApplication::focusWidget();
    if (!current || !isAncestorOf(current))
        current = this;
    // The whole chain of the window, once round: the layer's controls need not be neighbours in it.
    QWidget* w = current;
    for (qsizetype left = _window->findChildren<QWidget*>().size() + 1; left > 0; --left) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == current)
            break;
        // The layer itself (isAncestorOf holds for it) is no stop: only what it shows.
        if (w != this && isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible()) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return true;
}
