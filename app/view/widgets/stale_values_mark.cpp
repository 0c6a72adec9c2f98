/*
 * Takes the data state and the time of the values, updates the notice on each call, and touches
 * the dimmed widgets only when staleness flips. The notice is used unchecked and must outlive this
 * object; the dimmed widgets may go earlier.
 */
#include "view/widgets/stale_values_mark.h"

#include <QGraphicsOpacityEffect>

#include "core/clock.h"
#include "generated/app_localizations.h"
#include "view/widgets/bms_silence_notice.h"

namespace {
constexpr qreal kStaleOpacity = 0.45;
} // namespace

StaleValuesMark::StaleValuesMark(BmsSilenceNotice* notice, const QList<QWidget*>& dimmed) : _notice(notice)
{
    for (QWidget* widget : dimmed)
        _dimmed << widget;
}

void StaleValuesMark::apply(LiveDataState state, const std::optional<QDateTime>& valuesFrom)
{
    const bool stale = state != LiveDataState::live && valuesFrom.has_value();
    // A BMS that does not answer is told also before it gave any value; without a BMS, only
    // values that are still shown need the notice.
    _notice->setState(state);
    _notice->setVisible(state == LiveDataState::unanswered || stale);
    _notice->setDetail(stale ? valuesFromText(*valuesFrom) : QString());
    // Without this return each call would build new opacity effects for widgets that are already
    // dimmed.
    if (stale == _stale)
        return;
    _stale = stale;
    for (const QPointer<QWidget>& widget : std::as_const(_dimmed))
        if (widget)
            dim(widget, stale);
}

void StaleValuesMark::dim(QWidget* widget, bool dimmed)
{
    if (dimmed) {
        // The widget owns its effect: setting another one, or null, deletes the old.
        auto* effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(kStaleOpacity);
        widget->setGraphicsEffect(effect);
    } else {
        widget->setGraphicsEffect(nullptr);
    }
}

QString StaleValuesMark::valuesFromText(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    // Both dates are local, so the day turns at local midnight: at UTC+8, a value from 15:59 UTC
    // gets its date from 16:00 UTC on.
    const bool today = local.date() == Clock::instance().nowUtc().toLocalTime().date();
    const QString when = local.toString(today ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return tr2("The values shown are from %1", "显示的是 %1 的数值").arg(when);
}
