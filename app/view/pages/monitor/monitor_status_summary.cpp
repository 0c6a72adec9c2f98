/*
 * Builds the status row as a single checkable button and updates its parts in place. setContent()
 * compares the new content with the stored one and touches only the parts that differ, except on
 * the first call, which sets them all. A change of the expanded flag starts an animation that
 * moves _turn, and the arrow reads _turn through a pointer each time it paints. The row's height
 * follows its width, because the labels and pills wrap.
 */
#include "view/pages/monitor/monitor_status_summary.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "view/widgets/app_wrap_layout.h"
#include "view/pages/monitor/monitor_glyphs.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_icon_badge.h"
#include "view/widgets/app_pill.h"

namespace {
// The chevron, painted at the summary's current turn.
class TurningArrow final : public QWidget {
public:
    // Only the pointer is kept, so the number must live as long as the arrow is painted, and
    // whoever changes it must call update() on the arrow.
    TurningArrow(const double* turn, QWidget* parent) : QWidget(parent), _turn(turn) { setFixedSize(22, 22); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        // The turn is a fraction of a full circle: 0.5 gives 180 degrees, so the chevron points
        // up. The origin was moved to the centre first, so it turns in place.
        p.rotate(*_turn * 360.0);
        MonitorGlyphs::paint(p, MonitorGlyph::chevronDown, QRectF(-11, -11, 22, 22),
                             AppThemeContext::theme(this).secondaryText);
    }

private:
    const double* _turn;
};
} // namespace

MonitorStatusSummary::MonitorStatusSummary(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("monitor-status-toggle"));
    setCheckable(true);  // its checked state is the list's expanded state, for assistive technology
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the row when the mouse enters or leaves, which paintEvent() relies on to
    // show and clear the highlight.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumHeight(kMinHeight);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 6, 4, 6);
    row->setSpacing(12);
    _badge = new AppIconBadge({.icon = MonitorGlyphs::icon(MonitorGlyph::health), .color = AppColorToken::muted,
                               .size = 42, .iconSize = 23, .cornerRadius = 13, .backgroundOpacity = {},
                               .spinning = false},
                              this);
    row->addWidget(_badge, 0, Qt::AlignVCenter);

    auto* flowHolder = new QWidget(this);
    auto* flow = new AppWrapLayout(flowHolder, 8, 6);
    _stateLabel = new AppElidedLabel({}, flowHolder);
    _stateLabel->setTone(AppElidedLabel::Tone::secondary);
    _stateValue = new AppElidedLabel({}, flowHolder);
    _stateValue->setBold(true);
    _stateValue->setPointSizeDelta(2);
    _faults = new AppPill({}, AppColorToken::danger, 0.12, flowHolder);
    _faults->setObjectName(QStringLiteral("monitor-status-fault-pill"));
    _warnings = new AppPill({}, AppColorToken::warning, 0.12, flowHolder);
    _warnings->setObjectName(QStringLiteral("monitor-status-warning-pill"));
    for (QWidget* w : {static_cast<QWidget*>(_stateLabel), static_cast<QWidget*>(_stateValue),
                       static_cast<QWidget*>(_faults), static_cast<QWidget*>(_warnings)})
        flow->addWidget(w);
    // The pills have no text yet; setContent() shows each one once it gets some.
    _faults->hide();
    _warnings->hide();
    row->addWidget(flowHolder, 1, Qt::AlignVCenter);

    auto* toggle = new QWidget(this);
    auto* toggleColumn = new QVBoxLayout(toggle);
    toggleColumn->setContentsMargins(0, 0, 0, 0);
    toggleColumn->setSpacing(0);
    _arrow = new TurningArrow(&_turn, toggle);
    toggleColumn->addWidget(_arrow, 0, Qt::AlignHCenter);
    _toggleText = new AppElidedLabel({}, toggle);
    _toggleText->setTone(AppElidedLabel::Tone::secondary);
    _toggleText->setPointSizeDelta(-1.5);
    _toggleText->setTextAlignment(Qt::AlignHCenter);
    toggleColumn->addWidget(_toggleText, 0, Qt::AlignHCenter);
    row->addWidget(toggle, 0, Qt::AlignVCenter);

    // The row is one button: its parts take no input of their own.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    _turnAnimation.setDuration(kTurnMs);
    _turnAnimation.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&_turnAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // The value must be stored before the arrow is asked to repaint, since the arrow draws
        // from _turn.
        _turn = v.toDouble();
        _arrow->update();
    });
}

void MonitorStatusSummary::setContent(const Content& c)
{
    // The old content is copied out first, as the comparisons below need both versions.
    const Content old = _content;
    _content = c;
    // On the first call a value equal to the default would look unchanged and never reach its
    // widget, so _first forces it through.
    if (_first || c.stateLabel != old.stateLabel)
        _stateLabel->setText(c.stateLabel);
    if (_first || c.stateValue != old.stateValue)
        _stateValue->setText(c.stateValue);
    if (_first || c.statusColor != old.statusColor) {
        _badge->setColor(c.statusColor);
        _stateValue->setColor(c.statusColor);
    }
    if (_first || c.faultPill != old.faultPill) {
        _faults->setText(c.faultPill);
        // The pill is hidden rather than left empty, so the wrapping row keeps no place for it.
        _faults->setVisible(!c.faultPill.isEmpty());
    }
    if (_first || c.warningPill != old.warningPill) {
        _warnings->setText(c.warningPill);
        _warnings->setVisible(!c.warningPill.isEmpty());
    }
    if (_first || c.toggleText != old.toggleText)
        _toggleText->setText(c.toggleText);
    if (_first || c.expanded != old.expanded) {
        // Sets the button's checked state from the content, which also covers a change that did
        // not come from a click.
        setChecked(c.expanded);
        const double target = c.expanded ? 0.5 : 0.0;
        // On the first call or while the row is hidden nobody would see the movement, so the arrow
        // goes straight to its final turn.
        if (_first || !isVisible()) {
            _turnAnimation.stop();
            _turn = target;
            _arrow->update();
        } else {
            _turnAnimation.stop();
            // A change in mid-turn goes on from the present angle: collapsing at 0.3 runs from 0.3
            // to 0, not from 0.5.
            _turnAnimation.setStartValue(_turn);
            _turnAnimation.setEndValue(target);
            _turnAnimation.start();
        }
    }
    // The child labels are one button to the user, so their texts are joined into one name, such
    // as "Status: Normal, Warnings 2". Pills without text are left out.
    QString name = c.stateLabel + QStringLiteral(": ") + c.stateValue;
    for (const QString& pill : {c.faultPill, c.warningPill})
        if (!pill.isEmpty())
            name += QStringLiteral(", ") + pill;
    setAccessibleName(name);
    _first = false;
}

QSize MonitorStatusSummary::sizeHint() const
{
    QSize s = layout()->sizeHint();
    s.setHeight(std::max(s.height(), kMinHeight));
    return s;
}

// Much less than the texts may need, so a narrow card can still shrink the row and let its parts
// wrap.
QSize MonitorStatusSummary::minimumSizeHint() const { return {160, kMinHeight}; }

int MonitorStatusSummary::heightForWidth(int width) const
{
    // A layout that needs 48 pixels still gets 56, and one wrapped to 80 gets 80.
    return std::max(kMinHeight, layout()->totalHeightForWidth(width));
}

void MonitorStatusSummary::paintEvent(QPaintEvent*)
{
    if (!underMouse() && !hasFocus())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor hover = AppThemeContext::theme(this).text;
    // The slightly stronger tint is for keyboard focus alone; with the mouse over the row the
    // hover tint applies, focused or not.
    hover.setAlphaF(hasFocus() && !underMouse() ? 0.05 : 0.04);
    p.setPen(Qt::NoPen);
    p.setBrush(hover);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
}
