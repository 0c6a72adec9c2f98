#include "view/widgets/app_focus_ring.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "view/app_theme.h"

namespace {
AppFocusRing* g_ring = nullptr;

// Drawn over the control's parent, around the control; it takes no input.
class RingWidget final : public QWidget {
public:
    explicit RingWidget(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("appFocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal half = AppFocusRing::kWidth / 2.0;
        p.setPen(QPen(AppTheme::current().colors.accent, AppFocusRing::kWidth));
        p.setBrush(Qt::NoBrush);
        const QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
        const qreal radius = std::min<qreal>(14, std::min(r.width(), r.height()) / 2);
        p.drawRoundedRect(r, radius, radius);
    }
};
} // namespace

AppFocusRing::AppFocusRing(QApplication& app) : QObject(&app)
{
    app.installEventFilter(this);
    connect(&app, &QApplication::focusChanged, this, [this] {
        if (_keyboard)
            _placement.schedule();
    });
}

AppFocusRing& AppFocusRing::install(QApplication& app)
{
    if (!g_ring) {
        g_ring = new AppFocusRing(app);
        connect(g_ring, &QObject::destroyed, [] { g_ring = nullptr; });
    }
    return *g_ring;
}

QWidget* AppFocusRing::shown()
{
    return g_ring && g_ring->_ring && g_ring->_ring->isVisible() ? g_ring->_ring.data() : nullptr;
}

QWidget* AppFocusRing::target() { return shown() ? g_ring->_target.data() : nullptr; }

bool AppFocusRing::settled() { return !g_ring || !g_ring->_placement.pending(); }

bool AppFocusRing::drawsOwnFocus(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
        qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget);
}

bool AppFocusRing::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool modifierOnly = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
            key == Qt::Key_Meta || key == Qt::Key_AltGr;
        if (!_keyboard && !modifierOnly) {
            _keyboard = true;
            _placement.schedule();
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        if (_keyboard) {
            _keyboard = false;
            _placement.schedule();
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
    case QEvent::ParentChange:
        // The control or anything around it moved: the room around it may have changed too.
        if (_target && watched != _ring && watched->isWidgetType() &&
            (watched == _target || static_cast<QWidget*>(watched)->isAncestorOf(_target)))
            _placement.schedule();
        break;
    default:
        break;
    }
    return false;
}

void AppFocusRing::place()
{
    QWidget* target = _keyboard ? QApplication::focusWidget() : nullptr;
    if (target && (drawsOwnFocus(target) || target->isWindow()))
        target = nullptr;
    _target = target;
    QWidget* host = target ? target->parentWidget() : nullptr;
    if (!host || !target->isVisible()) {
        if (_ring)
            _ring->hide();
        return;
    }
    // A parent that fits its control tightly (a row of buttons without margins) would cut
    // the ring off: it goes up to the first ancestor with room for it, but never past the
    // content of a scroll area, with which it has to scroll.
    const int o = kOutset;
    QRect around = target->geometry().adjusted(-o, -o, o, o);
    while (!host->rect().contains(around) && !host->isWindow() && host->parentWidget() &&
           !qobject_cast<QAbstractScrollArea*>(host->parentWidget()->parentWidget())) {
        around.translate(host->pos());
        host = host->parentWidget();
    }
    if (!_ring)
        _ring = new RingWidget(host);
    else if (_ring->parentWidget() != host)
        _ring->setParent(host);
    _ring->setGeometry(around.intersected(host->rect()));
    // Showing it may lay out its ancestors and move the control: their geometry events
    // ask for another placement at the next turn, with the layout settled.
    _ring->show();
    _ring->raise();
    _ring->update();
}
